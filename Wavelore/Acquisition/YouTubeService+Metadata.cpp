/*
 * Asks the downloader for JSON about videos, channels, playlists and upload lists, and turns the
 * answers into the program's own records. The fetch functions build the arguments, pass the link
 * through requireSiteLink, run the tool and hand the parsed JSON to converters that do no input or
 * output themselves. The converters read fields through typed helpers, so a missing or wrongly
 * typed value becomes a default or an empty optional instead of an error. Upload entries are also
 * filtered, which is why a page carries both the uploads kept and the number of entries seen.
 */
#include "Wavelore/Acquisition/YouTubeService.h"

#include "Platform/Error.h"
#include "Platform/Text.h"

#include <QDate>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace Wavelore {

namespace {

using JSON = YouTubeService::JSONObject;

// These must be added before the "--" of an argument list; after it the downloader would read them
// as links.
const QStringList kToolRetries{QStringLiteral("--retries"), QStringLiteral("10"), QStringLiteral("--retry-sleep"),
                               QStringLiteral("2")};

// A key counts only when its value has the expected JSON type.
std::optional<QString> stringField(const JSON& json, const char* key)
{
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(it->get<std::string>());
}

// Numbers sent as text do not count: a duration of "120" in quotes gives nothing.
std::optional<double> numberField(const JSON& json, const char* key)
{
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto it = json.find(key);
    if (it == json.end() || !it->is_number()) {
        return std::nullopt;
    }
    return it->get<double>();
}

// A list counts only when every element is an object.
const JSON* objectList(const JSON& json, const char* key)
{
    if (!json.is_object()) {
        return nullptr;
    }
    const auto it = json.find(key);
    if (it == json.end() || !it->is_array()) {
        return nullptr;
    }
    for (const auto& element : *it) {
        if (!element.is_object()) {
            return nullptr;
        }
    }
    // The pointer leads into the caller's JSON and is valid only while that object lives
    // unchanged.
    return &*it;
}

// A link without a scheme, such as "//host/a.jpg", counts as relative and is refused.
std::optional<QUrl> absoluteURL(const std::optional<QString>& text)
{
    if (!text) {
        return std::nullopt;
    }
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) {
        return std::nullopt;
    }
    return url;
}

// Tries the keys in the order given and returns the first that holds a string. An empty string
// counts as found, so later keys are not tried after it.
template<typename... Rest>
std::optional<QString> firstString(const JSON& json, const char* key, Rest... rest)
{
    if (auto value = stringField(json, key)) {
        return value;
    }
    if constexpr (sizeof...(rest) > 0) {
        return firstString(json, rest...);
    } else {
        return std::nullopt;
    }
}

std::optional<QUrl> thumbnailOrFallback(const JSON& json)
{
    if (auto best = YouTubeService::bestThumbnailURL(json, "thumbnails")) {
        return best;
    }
    return absoluteURL(stringField(json, "thumbnail"));
}

// 3 and 3.0 both give 3, while 3.5 gives nothing.
std::optional<long long> integralValue(const JSON& object, const char* key)
{
    const auto value = numberField(object, key);
    if (value && std::isfinite(*value) && std::floor(*value) == *value) {
        return static_cast<long long>(*value);
    }
    return std::nullopt;
}

// Fractions survive to the millisecond: 1.5 seconds becomes 1500.
QDateTime fromSeconds(double seconds)
{
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(seconds * 1000)), Qt::UTC);
}

// Nothing reaches the downloader but an http(s) link on the site's own hosts.
QString requireSiteLink(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || !YouTubeService::isSiteURL(url)) {
        throw Platform::waveloreError(QStringLiteral("Paste a YouTube video, Shorts, or channel URL."));
    }
    // The parsed and encoded form is returned instead of the raw text, so the link that was
    // checked is the one that gets used.
    return url.toString(QUrl::FullyEncoded);
}

} // namespace

// Ranks each picture by its "preference", else by its width, else as 0, and returns the highest
// one with a usable link. A preference of -5 ranks below a picture with neither value, even if its
// width is 1280.
std::optional<QUrl> YouTubeService::bestThumbnailURL(const JSONObject& json, const char* key)
{
    const JSON* list = objectList(json, key);
    if (!list || list->empty()) {
        return std::nullopt;
    }
    std::vector<std::pair<long long, const JSON*>> ranked;
    for (const auto& thumbnail : *list) {
        long long rank = 0;
        if (const auto preference = integralValue(thumbnail, "preference")) {
            rank = *preference;
        } else if (const auto width = integralValue(thumbnail, "width")) {
            rank = *width;
        }
        ranked.emplace_back(rank, &thumbnail);
    }
    // The sort is stable, so pictures of equal rank keep the order of the list.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [rank, thumbnail] : ranked) {
        if (auto url = absoluteURL(stringField(*thumbnail, "url"))) {
            return url;
        }
    }
    return std::nullopt;
}

// Tries the exact times first, then the plain day, then the text form. Once "upload_date" holds a
// string it settles the answer: a malformed one gives nothing, and "published_time" is not
// consulted.
std::optional<QDateTime> YouTubeService::publishedDate(const JSONObject& json)
{
    if (const auto timestamp = numberField(json, "timestamp"); timestamp && std::isfinite(*timestamp)) {
        return fromSeconds(*timestamp);
    }
    if (const auto release = numberField(json, "release_timestamp"); release && std::isfinite(*release)) {
        return fromSeconds(*release);
    }
    if (const auto uploadDate = stringField(json, "upload_date")) {
        static const QRegularExpression eightDigits(QStringLiteral("^[0-9]{8}$"));
        if (!eightDigits.match(*uploadDate).hasMatch()) {
            return std::nullopt;
        }
        // The pattern only proves eight digits; this refuses days that do not exist, such as
        // "20240231".
        const QDate date = QDate::fromString(*uploadDate, QStringLiteral("yyyyMMdd"));
        if (!date.isValid()) {
            return std::nullopt;
        }
        // A day without a time becomes local midnight, so it shows as that same day in the
        // person's own time zone.
        return QDateTime(date, QTime(0, 0), Qt::LocalTime);
    }
    if (const auto published = stringField(json, "published_time")) {
        // An internet date and time with a zone designator and without fractional seconds.
        static const QRegularExpression iso(
            QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$"));
        if (!iso.match(*published).hasMatch()) {
            return std::nullopt;
        }
        const QDateTime parsed = QDateTime::fromString(*published, Qt::ISODate);
        return parsed.isValid() ? std::optional<QDateTime>(parsed) : std::nullopt;
    }
    return std::nullopt;
}

// The current time is passed in and stands in for a missing publishing date, so the result depends
// on the arguments alone.
YouTubeMetadata YouTubeService::metadataFromJSON(const JSONObject& json, const QString& videoID, const QDateTime& now)
{
    YouTubeMetadata metadata;
    // Sites pass on what uploaders paste, control characters and all: a title, and a channel's
    // name that titles its feed, is the one line a title field shows, wherever it is shown, served
    // or names a file.
    metadata.title = Platform::oneLineText(stringField(json, "title").value_or(QStringLiteral("YouTube Video ") + videoID));
    metadata.description = stringField(json, "description").value_or(QString());
    // 0 stands for an unknown length, and muxFiles then applies no expected length when joining.
    metadata.durationSeconds = numberField(json, "duration").value_or(0);
    if (!std::isfinite(metadata.durationSeconds)) {
        metadata.durationSeconds = 0;
    }
    metadata.thumbnailURL = thumbnailOrFallback(json);
    metadata.channelName = Platform::oneLineText(firstString(json, "channel", "uploader").value_or(QStringLiteral("YouTube")));
    metadata.channelIdentifier = firstString(json, "channel_id", "uploader_id");
    // Only the channel's own pictures are used here, since "thumbnails" belongs to the video.
    metadata.channelAvatarURL = bestThumbnailURL(json, "channel_thumbnails");
    metadata.publishedAt = publishedDate(json).value_or(now);
    return metadata;
}

YouTubeChannelInfo YouTubeService::channelInfoFromJSON(const JSONObject& json, const QUrl& url)
{
    YouTubeChannelInfo info;
    QString name = firstString(json, "channel", "uploader", "title").value_or(QStringLiteral("YouTube Channel"));
    // "Uploads from Wave" and "Wave - Videos" both become "Wave". These are wrappings that list
    // titles put around the channel's name, and they would otherwise end up in the feed's title.
    name.remove(QStringLiteral("Uploads from "));
    name.remove(QStringLiteral(" - Videos"));
    info.name = Platform::oneLineText(name).trimmed();
    info.identifier = firstString(json, "channel_id", "uploader_id", "id");
    info.url = url;
    info.avatarURL = thumbnailOrFallback(json);
    return info;
}

YouTubeChannelInfo YouTubeService::playlistInfoFromJSON(const JSONObject& json, const QUrl& url)
{
    YouTubeChannelInfo info;
    info.name =
        Platform::oneLineText(firstString(json, "title", "playlist_title").value_or(QStringLiteral("YouTube Playlist"))).trimmed();
    info.identifier = stringField(json, "id");
    // When the JSON has no "id", the link's own "list" value serves, so the identifier is empty
    // only if both are missing.
    if (!info.identifier) {
        info.identifier = extractPlaylistID(url);
    }
    info.url = url;
    info.avatarURL = thumbnailOrFallback(json);
    return info;
}

// Points a channel link at its list of videos: "/@wave" and "/@wave/" both become "/@wave/videos".
// Links that already name the videos, the streams or a list stay as they are, as do links that are
// not channel-like.
QString YouTubeService::uploadsListURL(const QString& link)
{
    const QString text = link.trimmed();
    const bool channelLike = text.contains(QStringLiteral("/channel/")) || text.contains(QStringLiteral("/@")) ||
                             text.contains(QStringLiteral("/c/")) || text.contains(QStringLiteral("/user/"));
    if (!channelLike) {
        return text;
    }
    if (text.contains(QStringLiteral("/videos")) || text.contains(QStringLiteral("list=")) ||
        text.endsWith(QStringLiteral("/streams"))) {
        return text;
    }
    return text.endsWith(QLatin1Char('/')) ? text + QStringLiteral("videos") : text + QStringLiteral("/videos");
}

// Returns nothing for an entry that cannot be offered as a download: one without a valid
// identifier, or one whose title or availability marks it as private, deleted or needing a login.
std::optional<YouTubeUpload> YouTubeService::uploadFromEntry(const JSONObject& entry)
{
    const auto id = firstString(entry, "id", "url");
    if (!id || id->isEmpty() || id->startsWith(QStringLiteral("http"))) {
        return std::nullopt;
    }
    // Identifiers end up in links and file names: only the site's own alphabet passes.
    if (!isValidVideoID(*id)) {
        return std::nullopt;
    }
    const QString title = Platform::oneLineText(stringField(entry, "title").value_or(QStringLiteral("YouTube Video")));
    if (title == QStringLiteral("[Private video]") || title == QStringLiteral("[Deleted video]")) {
        return std::nullopt;
    }
    // An entry without this field is kept; only the two values below exclude it.
    if (const auto availability = stringField(entry, "availability")) {
        const QString lower = availability->toLower();
        if (lower == QStringLiteral("private") || lower == QStringLiteral("needs_auth")) {
            return std::nullopt;
        }
    }
    YouTubeUpload upload;
    upload.videoID = *id;
    upload.title = title;
    // An undated upload gets the distant past, not the current time as in metadataFromJSON, so it
    // does not pass for a new one.
    upload.publishedAt = publishedDate(entry).value_or(distantPast());
    upload.thumbnailURL = thumbnailOrFallback(entry);
    upload.url = QUrl(watchURL(*id));
    return upload;
}

QList<YouTubeUpload> YouTubeService::uploadsFromJSON(const JSONObject& json)
{
    return uploadsPageFromJSON(json).uploads;
}

YouTubeUploadsPage YouTubeService::uploadsPageFromJSON(const JSONObject& json)
{
    YouTubeUploadsPage page;
    const JSON* entries = objectList(json, "entries");
    if (!entries) {
        return page;
    }
    for (const auto& entry : *entries) {
        // Counted before filtering: 50 entries of which 3 are private give a count of 50 and 47
        // uploads. A caller can thus tell a page thinned by the filter from one that reached the
        // end of the list.
        ++page.entryCount;
        if (auto upload = uploadFromEntry(entry)) {
            page.uploads.append(std::move(*upload));
        }
    }
    return page;
}

// videoID only fills in a missing title; it is not compared with the video the JSON describes.
QCoro::Task<YouTubeMetadata> YouTubeService::fetchVideoMetadata(QString videoID, QUrl url,
                                                                Platform::CancellationToken token)
{
    QStringList arguments{QStringLiteral("--dump-json"), QStringLiteral("--skip-download"), QStringLiteral("--no-playlist")};
    arguments << kToolRetries << QStringLiteral("--") << requireSiteLink(url.toString(QUrl::FullyEncoded));
    const QByteArray output = co_await runTool(std::move(arguments), {}, std::move(token));
    co_return metadataFromJSON(parseToolJSON(output), videoID, QDateTime::currentDateTimeUtc());
}

namespace {
QStringList infoArguments(const QString& link)
{
    // Only the list's own fields are wanted, so the entries are not resolved one by one and the
    // list stops after its first.
    QStringList arguments{QStringLiteral("--dump-single-json"), QStringLiteral("--flat-playlist"),
                          QStringLiteral("--playlist-end"), QStringLiteral("1")};
    arguments << kToolRetries << QStringLiteral("--") << requireSiteLink(link);
    return arguments;
}
} // namespace

QCoro::Task<YouTubeChannelInfo> YouTubeService::fetchChannelInfo(QUrl url, Platform::CancellationToken token)
{
    const QByteArray output = co_await runTool(infoArguments(url.toString(QUrl::FullyEncoded)), {}, std::move(token));
    co_return channelInfoFromJSON(parseToolJSON(output), url);
}

// Takes no cancellation token, so unlike fetchChannelInfo it gives the caller none to stop it
// with.
QCoro::Task<YouTubeChannelInfo> YouTubeService::fetchPlaylistInfo(QUrl url)
{
    const QByteArray output = co_await runTool(infoArguments(url.toString(QUrl::FullyEncoded)));
    co_return playlistInfoFromJSON(parseToolJSON(output), url);
}

QCoro::Task<QList<YouTubeUpload>> YouTubeService::fetchUploads(QString link, int first, int last)
{
    co_return (co_await fetchUploadsPage(std::move(link), first, last)).uploads;
}

// first and last count from 1 and are both included, so 1 and 50 ask for fifty entries. The
// "approximate_date" argument makes the flat list carry estimated times, which publishedDate
// reads; entries without one fall back to the distant past.
QCoro::Task<YouTubeUploadsPage> YouTubeService::fetchUploadsPage(QString link, int first, int last)
{
    QStringList arguments{QStringLiteral("--dump-single-json"), QStringLiteral("--flat-playlist"),
                          QStringLiteral("--extractor-args"), QStringLiteral("youtubetab:approximate_date"),
                          QStringLiteral("--playlist-start"), QString::number(first),
                          QStringLiteral("--playlist-end"), QString::number(last)};
    // The link is extended first and checked second, so the check applies to the final form.
    arguments << kToolRetries << QStringLiteral("--") << requireSiteLink(uploadsListURL(link));
    const QByteArray output = co_await runTool(std::move(arguments));
    co_return uploadsPageFromJSON(parseToolJSON(output));
}

} // namespace Wavelore
