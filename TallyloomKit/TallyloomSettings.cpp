/*
 * Reads the module's settings from the shared store at every call, filling in the default for an
 * absent value; chapterPrompt alone passes the absence on to its caller.
 */
#include "TallyloomKit/TallyloomSettings.h"

#include "Platform/Settings/SettingsStore.h"

namespace Tallyloom::TallyloomSettings {

std::optional<QString> chapterPrompt()
{
    return Platform::SettingsStore::shared().stringValue(kChapterPrompt);
}

QString transcriptLocale()
{
    return Platform::SettingsStore::shared().stringValue(kTranscriptLocale).value_or(kDefaultTranscriptLocale);
}

bool extractSponsors()
{
    return Platform::SettingsStore::shared().boolValue(kExtractSponsors).value_or(true);
}

bool hideChapters()
{
    return Platform::SettingsStore::shared().boolValue(kHideChapters).value_or(false);
}

QString geminiBaseURL()
{
    QString url = Platform::SettingsStore::shared().stringValue(kGeminiBaseURL).value_or(kDefaultGeminiBaseURL).trimmed();
    // The text is trimmed before this, as a trailing space would hide the slashes; several are
    // removed, so "host//" becomes "host".
    while (url.endsWith(QLatin1Char('/'))) {
        url.chop(1);
    }
    return url;
}

} // namespace Tallyloom::TallyloomSettings
