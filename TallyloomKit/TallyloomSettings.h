#pragma once

#include <QString>

#include <optional>

namespace Tallyloom::TallyloomSettings {

// Keys of the module's stored settings; each is read at the moment it is used.
inline const QString kChapterPrompt = QStringLiteral("chapterPrompt");       // absent: the default prompt
inline const QString kTranscriptLocale = QStringLiteral("transcriptLocale"); // default "en-US"
inline const QString kExtractSponsors = QStringLiteral("extractSponsors");   // default true
inline const QString kHideChapters = QStringLiteral("hideChapters");         // default false
inline const QString kGeminiBaseURL = QStringLiteral("geminiBaseURL");       // scheme and host of the Gemini API

inline const QString kDefaultTranscriptLocale = QStringLiteral("en-US");
inline const QString kDefaultGeminiBaseURL = QStringLiteral("https://generativelanguage.googleapis.com");

std::optional<QString> chapterPrompt();
QString transcriptLocale();
bool extractSponsors();
bool hideChapters();
// The Gemini API's base URL without a trailing slash.
QString geminiBaseURL();

} // namespace Tallyloom::TallyloomSettings
