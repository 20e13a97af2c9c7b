/*
 * Ties each library enum to its stored text and its label through one constant table per enum,
 * then builds language matching, subscribe links and height limits on top. Three templates do the
 * table work: entryOf goes from a value to its row, lookUpRaw from a text to a value, and casesOf
 * lists the values in row order. Two macros turn them into the public functions for each type.
 * Nothing here changes after start-up, so the functions can be called in any order. The raw texts
 * are what stores and settings already hold, so changing one makes existing data read as unknown.
 */
#include "Wavelore/Models/LibraryEnums.h"

#include "Wavelore/Support/TextHelpers.h"

#include <array>

namespace Wavelore {

namespace {

// One table row. raw is decoded as Latin-1 and compared exactly, while label is decoded as UTF-8
// and so may hold non-ASCII characters.
template<typename E>
struct EnumEntry {
    E value;
    const char* raw;
    const char* label;
};

// Row order matters twice: it is the order allCases gives, and the order in which
// feedLanguageFromLanguageCode looks for a matching code. The array size must equal the number of
// rows, because a larger one would leave zeroed entries with a null raw.
constexpr std::array<EnumEntry<FeedLanguage>, 11> kFeedLanguages{{
    {FeedLanguage::cantonese, "yue-CN", "Cantonese"},
    {FeedLanguage::chinese, "zh-CN", "Chinese"},
    {FeedLanguage::english, "en-US", "English"},
    {FeedLanguage::french, "fr-FR", "French"},
    {FeedLanguage::german, "de-DE", "German"},
    {FeedLanguage::italian, "it-IT", "Italian"},
    {FeedLanguage::japanese, "ja-JP", "Japanese"},
    {FeedLanguage::korean, "ko-KR", "Korean"},
    {FeedLanguage::portuguese, "pt-BR", "Portuguese"},
    {FeedLanguage::spanish, "es-ES", "Spanish"},
    {FeedLanguage::other, "other", "Other"},
}};

constexpr std::array<EnumEntry<ImportFormat>, 3> kImportFormats{{
    {ImportFormat::audio, "audio", "Audio"},
    {ImportFormat::video, "video", "Video"},
    {ImportFormat::both, "both", "Both"},
}};

constexpr std::array<EnumEntry<ImportSource>, 3> kImportSources{{
    {ImportSource::local, "local", "Local"},
    {ImportSource::youtube, "youtube", "YouTube"},
    {ImportSource::rss, "rss", "RSS"},
}};

// The local case is stored as "localFile" here but as "local" in kImportSources, so the raw texts
// of the two enums are not interchangeable.
constexpr std::array<EnumEntry<SourceKind>, 3> kSourceKinds{{
    {SourceKind::localFile, "localFile", "Local File"},
    {SourceKind::youtube, "youtube", "YouTube"},
    {SourceKind::rss, "rss", "RSS"},
}};

constexpr std::array<EnumEntry<PreferredPodcastApp>, 5> kPodcastApps{{
    {PreferredPodcastApp::applePodcasts, "applePodcasts", "Apple Podcasts"},
    {PreferredPodcastApp::overcast, "overcast", "Overcast"},
    {PreferredPodcastApp::pocketCasts, "pocketCasts", "Pocket Casts"},
    {PreferredPodcastApp::castro, "castro", "Castro"},
    {PreferredPodcastApp::other, "other", "Other"},
}};

constexpr std::array<EnumEntry<YouTubeResolution>, 4> kResolutions{{
    {YouTubeResolution::best, "best", "Best available"},
    {YouTubeResolution::p1080, "p1080", "1080p"},
    {YouTubeResolution::p720, "p720", "720p (default)"},
    {YouTubeResolution::p480, "p480", "480p"},
}};

// Needs a row for every enumerator. An enumerator added without one runs into Q_UNREACHABLE, which
// is undefined behaviour in a release build.
template<typename E, std::size_t N>
const EnumEntry<E>& entryOf(const std::array<EnumEntry<E>, N>& table, E value)
{
    for (const auto& entry : table) {
        if (entry.value == value) {
            return entry;
        }
    }
    Q_UNREACHABLE();
    return table.front();
}

template<typename E, std::size_t N>
std::optional<E> lookUpRaw(const std::array<EnumEntry<E>, N>& table, const QString& raw)
{
    for (const auto& entry : table) {
        if (raw == QLatin1String(entry.raw)) {
            return entry.value;
        }
    }
    return std::nullopt;
}

// Builds a new list on each call; allCases keeps the result in a static, so that happens once per
// enum.
template<typename E, std::size_t N>
QList<E> casesOf(const std::array<EnumEntry<E>, N>& table)
{
    QList<E> cases;
    for (const auto& entry : table) {
        cases.append(entry.value);
    }
    return cases;
}

// Limited to ASCII because QChar::isLetter would also accept letters such as "é", which no ISO 639
// code contains.
bool isAsciiLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

// Characters a subscribe link may carry unencoded: those allowed in a URL query minus the
// delimiters ":/?#[]@!$&'()*+,;=", which leaves the unreserved set of URLs.
QByteArray subscribeURLAllowedCharacters()
{
    static const QByteArray allowed = QByteArrayLiteral("-._~");
    return allowed;
}

// Strict mode refuses malformed text instead of repairing it, so a bad link becomes none rather
// than a different link.
std::optional<QUrl> parsedLink(const QString& text)
{
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    return url;
}

} // namespace

#define WAVELORE_ENUM_FUNCTIONS(Type, table)                                                                           \
    QString rawValue(Type value) { return QString::fromLatin1(entryOf(table, value).raw); }                           \
    QString displayName(Type value) { return QString::fromUtf8(entryOf(table, value).label); }                        \
    template<>                                                                                                         \
    std::optional<Type> fromRawValue<Type>(const QString& raw)                                                         \
    {                                                                                                                  \
        return lookUpRaw(table, raw);                                                                                  \
    }

WAVELORE_ENUM_FUNCTIONS(FeedLanguage, kFeedLanguages)
WAVELORE_ENUM_FUNCTIONS(ImportFormat, kImportFormats)
WAVELORE_ENUM_FUNCTIONS(ImportSource, kImportSources)
WAVELORE_ENUM_FUNCTIONS(SourceKind, kSourceKinds)
WAVELORE_ENUM_FUNCTIONS(PreferredPodcastApp, kPodcastApps)
WAVELORE_ENUM_FUNCTIONS(YouTubeResolution, kResolutions)
#undef WAVELORE_ENUM_FUNCTIONS

#define WAVELORE_ENUM_CASES(Type, table)                                                                               \
    template<>                                                                                                         \
    const QList<Type>& allCases<Type>()                                                                                \
    {                                                                                                                  \
        static const QList<Type> cases = casesOf(table);                                                               \
        return cases;                                                                                                  \
    }

WAVELORE_ENUM_CASES(FeedLanguage, kFeedLanguages)
WAVELORE_ENUM_CASES(ImportFormat, kImportFormats)
WAVELORE_ENUM_CASES(ImportSource, kImportSources)
WAVELORE_ENUM_CASES(PreferredPodcastApp, kPodcastApps)
WAVELORE_ENUM_CASES(YouTubeResolution, kResolutions)
#undef WAVELORE_ENUM_CASES

std::optional<QString> languageCode(const QString& languageTag)
{
    const QString tag = languageTag.trimmed();
    qsizetype length = 0;
    // Counts the leading letters: 2 for "zh-Hant-TW", 3 for "yue_HK", 7 for "english", which the
    // length check below then refuses.
    while (length < tag.size() && isAsciiLetter(tag.at(length))) {
        ++length;
    }
    // ISO 639 codes have two or three letters; the code must be the whole first subtag.
    if (length < 2 || length > 3) {
        return std::nullopt;
    }
    // Accepting "." and "@" as well lets locale names through: "de.UTF-8" and "de@euro" both give
    // "de". Any other character after the letters, as in "en1", gives none.
    if (length < tag.size()) {
        const QChar separator = tag.at(length);
        if (separator != QLatin1Char('-') && separator != QLatin1Char('_') && separator != QLatin1Char('.')
            && separator != QLatin1Char('@')) {
            return std::nullopt;
        }
    }
    return tag.left(length).toLower();
}

FeedLanguage feedLanguageFromLanguageCode(const std::optional<QString>& languageTag)
{
    const std::optional<QString> trimmed = trimmedNonEmpty(languageTag);
    if (!trimmed) {
        return FeedLanguage::other;
    }
    // This is also where the stored text "other" is recognised; its five letters would not pass
    // languageCode.
    if (const auto exact = fromRawValue<FeedLanguage>(*trimmed)) {
        return *exact;
    }
    const std::optional<QString> code = languageCode(*trimmed);
    if (!code) {
        return FeedLanguage::other;
    }
    // Compares languages without their regions: "pt-PT" has no row of its own, but its code "pt"
    // equals that of "pt-BR", so it gives portuguese. "nl-NL" matches no row and ends as other.
    for (const auto& entry : kFeedLanguages) {
        if (entry.value != FeedLanguage::other && languageCode(QLatin1String(entry.raw)) == code) {
            return entry.value;
        }
    }
    return FeedLanguage::other;
}

std::optional<QUrl> subscribeURL(PreferredPodcastApp app, const QUrl& feedURL)
{
    switch (app) {
    case PreferredPodcastApp::applePodcasts: {
        if (!feedURL.isValid()) {
            return std::nullopt;
        }
        // Only the scheme changes; host, path and query stay as the feed has them.
        QUrl link = feedURL;
        link.setScheme(QStringLiteral("podcast"));
        if (!link.isValid()) {
            return std::nullopt;
        }
        return link;
    }
    case PreferredPodcastApp::overcast: {
        // The whole feed address becomes the value of one query parameter, so its own "?" and "&"
        // must be encoded or they would split the link. The address is already in encoded form, so
        // its "%" is encoded again: "%20" becomes "%2520", and decoding once restores the feed's
        // address.
        const QByteArray encoded = QUrl::toPercentEncoding(QString::fromUtf8(feedURL.toEncoded()),
                                                           subscribeURLAllowedCharacters());
        return parsedLink(QStringLiteral("overcast://x-callback-url/add?url=") + QString::fromLatin1(encoded));
    }
    case PreferredPodcastApp::pocketCasts:
    case PreferredPodcastApp::castro: {
        QString rest = QString::fromUtf8(feedURL.toEncoded());
        if (!feedURL.scheme().isEmpty()) {
            // Drops the scheme and the three characters of "://", which is 5 + 3 = 8 characters
            // for https. These links carry the rest of the address directly after their own
            // prefix.
            rest = rest.mid(feedURL.scheme().size() + 3);
        }
        const QString prefix = app == PreferredPodcastApp::pocketCasts ? QStringLiteral("pktc://subscribe/")
                                                                       : QStringLiteral("castro://subscribe/");
        return parsedLink(prefix + rest);
    }
    case PreferredPodcastApp::other:
        break;
    }
    return std::nullopt;
}

std::optional<int> heightLimit(YouTubeResolution resolution)
{
    // There is no default branch, so a compiler that warns about unhandled enumerators points here
    // when a resolution is added.
    switch (resolution) {
    case YouTubeResolution::best:
        return std::nullopt;
    case YouTubeResolution::p1080:
        return 1080;
    case YouTubeResolution::p720:
        return 720;
    case YouTubeResolution::p480:
        return 480;
    }
    return std::nullopt;
}

} // namespace Wavelore
