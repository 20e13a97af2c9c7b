#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// The library's vocabulary. Every enum is stored (in the store and in the settings) as its raw
// text; reading an unknown text gives none and the caller picks its own fallback case.
//
// For every enum E below:
//   QString rawValue(E)                    the stored text
//   QString displayName(E)                 the label shown to the user
//   std::optional<E> fromRawValue<E>(text) none for an unknown text (exact, case-sensitive)
//   const QList<E>& allCases<E>()          declaration order; only for the enums offered in lists
namespace Wavelore {

// The language a feed or an episode declares; the raw value is a language tag with a region.
enum class FeedLanguage { cantonese, chinese, english, french, german, italian, japanese, korean, portuguese, spanish, other };

// Which media an import, a download or a subscription keeps.
enum class ImportFormat { audio, video, both };

// The mode of the import bar.
enum class ImportSource { local, youtube, rss };

// Where an episode or a subscription comes from.
enum class SourceKind { localFile, youtube, rss };

// The podcast application for which a subscribe link is built.
enum class PreferredPodcastApp { applePodcasts, overcast, pocketCasts, castro, other };

// The height limit of video downloads.
enum class YouTubeResolution { best, p1080, p720, p480 };

// Which file of an episode an operation wants; the other kind stands in when the episode has
// none of the wanted kind.
enum class MediaKind { audio, video };

template<typename E>
std::optional<E> fromRawValue(const QString& raw);
template<typename E>
const QList<E>& allCases();

QString rawValue(FeedLanguage value);
QString rawValue(ImportFormat value);
QString rawValue(ImportSource value);
QString rawValue(SourceKind value);
QString rawValue(PreferredPodcastApp value);
QString rawValue(YouTubeResolution value);

QString displayName(FeedLanguage value);
QString displayName(ImportFormat value);
QString displayName(ImportSource value);
QString displayName(SourceKind value);
QString displayName(PreferredPodcastApp value);
// The label of the resolution picker in the settings ("720p (default)").
QString displayName(YouTubeResolution value);

template<>
std::optional<FeedLanguage> fromRawValue<FeedLanguage>(const QString& raw);
template<>
std::optional<ImportFormat> fromRawValue<ImportFormat>(const QString& raw);
template<>
std::optional<ImportSource> fromRawValue<ImportSource>(const QString& raw);
template<>
std::optional<SourceKind> fromRawValue<SourceKind>(const QString& raw);
template<>
std::optional<PreferredPodcastApp> fromRawValue<PreferredPodcastApp>(const QString& raw);
template<>
std::optional<YouTubeResolution> fromRawValue<YouTubeResolution>(const QString& raw);

template<>
const QList<FeedLanguage>& allCases<FeedLanguage>();
template<>
const QList<ImportFormat>& allCases<ImportFormat>();
template<>
const QList<ImportSource>& allCases<ImportSource>();
template<>
const QList<PreferredPodcastApp>& allCases<PreferredPodcastApp>();
template<>
const QList<YouTubeResolution>& allCases<YouTubeResolution>();

// The lower-case ISO 639 language code at the head of a language tag ("en" for "en-GB",
// "zh" for "zh-Hant-TW", "yue" for "yue_HK"); none when the tag does not start with one.
std::optional<QString> languageCode(const QString& languageTag);

// Always gives a case: an exact raw value first, then the first language (in declaration
// order) whose language code equals the tag's, else `other`.
FeedLanguage feedLanguageFromLanguageCode(const std::optional<QString>& languageTag);

// The link that subscribes to the feed in the given application; none for `other` and for
// feed URLs that cannot be turned into a link.
std::optional<QUrl> subscribeURL(PreferredPodcastApp app, const QUrl& feedURL);

// The maximum video height that downloads ask for; none for `best`.
std::optional<int> heightLimit(YouTubeResolution resolution);

// One media file the storage manager stored or looked at. The fields are set once, at creation.
struct StoredFile {
    QString fileName; // the last path component, as it lies in its folder
    qint64 byteLength = 0;
    QString mimeType;
    QUrl url; // file URL of the stored file

    bool operator==(const StoredFile&) const = default;
};

} // namespace Wavelore
