#pragma once

#include "Platform/Async/CancellationToken.h"
#include "Wavelore/Acquisition/MediaConverter.h"
#include "Wavelore/Models/LibraryEnums.h"
#include "Wavelore/Support/Dates.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QProcessEnvironment>
#include <QUrl>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

#include <functional>
#include <exception>
#include <optional>
#include <variant>

namespace Wavelore {

class StorageManager;
class PodcastFeed;

// A classified video-site link.
struct YouTubeSource {
    enum class Kind { video, channel, playlist };
    Kind kind = Kind::channel;
    QString id; // video or playlist identifier; empty for a channel
    QUrl url;
};

struct YouTubeMetadata {
    QString title;
    QString description;
    double durationSeconds = 0;
    std::optional<QUrl> thumbnailURL;
    QString channelName;
    std::optional<QString> channelIdentifier;
    std::optional<QUrl> channelAvatarURL;
    QDateTime publishedAt;
};

struct YouTubeChannelInfo {
    QString name;
    std::optional<QString> identifier;
    QUrl url;
    std::optional<QUrl> avatarURL;
};

struct YouTubeUpload {
    QString videoID;
    QString title;
    QDateTime publishedAt;
    std::optional<QUrl> thumbnailURL;
    QUrl url;
};

// One requested range of a channel's listing: the uploads that can be offered, and how many
// entries the listing held in the range (private and deleted ones included), which tells
// whether the listing may go on.
struct YouTubeUploadsPage {
    QList<YouTubeUpload> uploads;
    int entryCount = 0;
};

struct DownloadedMedia {
    std::optional<StoredFile> audio;
    std::optional<StoredFile> video;
    // Why the sound of a video fetched as video and sound could not be made from it; the video
    // came all the same.
    std::exception_ptr audioFailure;
};

// The one object through which the program runs the external downloader: link
// classification, running the tool, metadata, upload listings and media downloads.
// Main thread only.
class YouTubeService {
public:
    using ProgressHandler = std::function<void(double fraction)>;
    using JSONObject = nlohmann::json;

    // The site's names.
    static QString mainDomain();
    static QString mainHost();
    static QString mobileHost();
    static QString shortLinkDomain();

    // Links -------------------------------------------------------------------------------
    // Throws Platform::Error "That does not look like a valid URL." or
    // "Paste a YouTube video, Shorts, or channel URL.".
    static YouTubeSource resolveYouTubeSource(const QString& text);
    static QString normalizeYouTubeInput(const QString& text);
    static std::optional<QString> extractVideoID(const QUrl& url);
    static std::optional<QString> extractPlaylistID(const QUrl& url);
    // Identifiers the program passes on must be made of letters, digits, "_" and "-".
    static bool isValidVideoID(const QString& id);
    // True for http(s) links on the site's own hosts (the domain or a sub-host of it).
    static bool isSiteURL(const QUrl& url);
    static QString watchURL(const QString& videoID);
    static QString playlistURL(const QString& playlistID);
    static QString handleURL(const QString& handle);

    // Running the tool -----------------------------------------------------------------------
    // Runs the installed downloader with the arguments and returns its standard output.
    QCoro::Task<QByteArray> runTool(QStringList arguments, ProgressHandler progress = {},
                                    Platform::CancellationToken token = {});
    QCoro::Task<QByteArray> runProcess(QString program, QStringList arguments, ProgressHandler progress,
                                       Platform::CancellationToken token);
    // The program's environment less the loader variables the downloader must not inherit.
    static QProcessEnvironment toolEnvironment(const QProcessEnvironment& base);
    static JSONObject parseToolJSON(const QByteArray& bytes);
    static std::optional<double> parseDownloadProgress(const QString& line);

    // Metadata -------------------------------------------------------------------------------
    // A cancelled token stops the downloader at once (Platform::runChildProcess).
    QCoro::Task<YouTubeMetadata> fetchVideoMetadata(QString videoID, QUrl url, Platform::CancellationToken token = {});
    QCoro::Task<YouTubeChannelInfo> fetchChannelInfo(QUrl url, Platform::CancellationToken token = {});
    QCoro::Task<YouTubeChannelInfo> fetchPlaylistInfo(QUrl url);
    QCoro::Task<QList<YouTubeUpload>> fetchUploads(QString link, int first, int last);
    // The listing positions first … last (counted from 1).
    QCoro::Task<YouTubeUploadsPage> fetchUploadsPage(QString link, int first, int last);

    static YouTubeMetadata metadataFromJSON(const JSONObject& json, const QString& videoID, const QDateTime& now);
    static YouTubeChannelInfo channelInfoFromJSON(const JSONObject& json, const QUrl& url);
    static YouTubeChannelInfo playlistInfoFromJSON(const JSONObject& json, const QUrl& url);
    static QList<YouTubeUpload> uploadsFromJSON(const JSONObject& json);
    static YouTubeUploadsPage uploadsPageFromJSON(const JSONObject& json);
    static std::optional<QUrl> bestThumbnailURL(const JSONObject& json, const char* key);
    static std::optional<QDateTime> publishedDate(const JSONObject& json);
    static QString uploadsListURL(const QString& link);
    static std::optional<YouTubeUpload> uploadFromEntry(const JSONObject& entry);
    // The date an upload gets when its listing gives none: the same as a feed item's.
    static QDateTime distantPast() { return Wavelore::distantPast(); }

    // Media download ---------------------------------------------------------------------------
    static QString audioFormatSelector();
    static QString formatSelector(YouTubeResolution resolution);
    // The 21 arguments of a media download; the link comes last, after "--".
    static QStringList downloadArguments(const QString& selector, const QString& outputTemplatePath,
                                         const QString& watchURL);
    // Escapes "%" so that text from titles and paths can never expand a template field.
    static QString escapeTemplateText(const QString& text);
    // The full path of the downloader's output template for a title in a folder: the title is
    // the file's base name, the downloader fills in only the extension.
    static QString outputTemplatePath(const QString& folder, const QString& title);

    // Downloads one video into the episode's folder. Only the metadata's title (base of the
    // file names) and duration (the expected length) are read. The feed is read before the
    // first suspension only.
    QCoro::Task<DownloadedMedia> downloadMedia(QString videoID, YouTubeMetadata metadata, ImportFormat format,
                                               const PodcastFeed& feed, QUuid episodeID, const StorageManager& storage,
                                               ProgressHandler progress, Platform::CancellationToken token = {});
    QCoro::Task<QList<StoredFile>> runDownload(QString watchURL, QString selector, QString templatePath,
                                               ProgressHandler progress, Platform::CancellationToken token);
    QCoro::Task<std::optional<StoredFile>> selectVideoResult(QList<StoredFile> files, QString folder, QString title,
                                                             double expectedDuration,
                                                             Platform::CancellationToken token = {});
    // Joins a video track and an audio track into an MPEG-4 file by stream copy.
    QCoro::Task<> muxVideoAndAudio(QString videoPath, QString audioPath, QString outputPath, double expectedDuration,
                                   Platform::CancellationToken token = {});

    MediaConverter& converter() { return m_converter; }

private:
    MediaConverter m_converter;
};

} // namespace Wavelore
