#pragma once

#include "Platform/Async/CancellationToken.h"
#include "Wavelore/Subscriptions/HLSPlaylist.h"
#include "Wavelore/Subscriptions/HttpFetch.h"
#include "Wavelore/Subscriptions/PodcastDirectory.h"
#include "Wavelore/Models/LibraryEnums.h"
#include "Wavelore/Subscriptions/RSSValues.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>



namespace Wavelore {

class PodcastFeed;
class StorageManager;

// The network side of podcast subscriptions: feeds, playlists, the podcast directory and item
// media. Main thread only; every operation suspends while the network works, and parsing and
// remuxing run on the thread pool. Only http and https links are ever fetched.
class RSSService : public QObject {
    Q_OBJECT
public:
    // The settings key of the directory's base URL ("https://itunes.apple.com" when unset).
    static const QString kDirectoryBaseURLKey;

    // session: the process's shared network access manager (not owned).
    explicit RSSService(QNetworkAccessManager& session, QObject* parent = nullptr);

    QNetworkAccessManager& session() const { return *m_session; }

    // The channel of the feed at the URL. A feed answered with an error page fails with the
    // parser's error; a token cancelled by the time the body arrives fails as cancelled.
    QCoro::Task<RSSChannel> fetchFeed(QUrl url, Platform::CancellationToken token = {});
    // The body as UTF-8 text; corruptFile when it is not valid UTF-8.
    QCoro::Task<QString> fetchText(QUrl url, Platform::CancellationToken token = {});
    // Streams one request into a new file at partPath (replacing one that is there), with
    // progress; an answer outside 2xx fails (mediaStatusError). A cancelled token aborts the
    // transfer at once. The file is removed when the download fails or is cancelled.
    QCoro::Task<void> streamDownload(QNetworkRequest request, QString partPath, ProgressHandler progress = {},
                                     Platform::CancellationToken token = {});
    // The extension for a download: the path's own (1 to 4 characters, lower-cased), else the
    // MIME type's, else "bin".
    static QString fileExtensionForMIME(const QString& mimeType, const QString& path);

    // Podcasts then episodes of the directory for the query (empty without a request for a
    // blank query). Both requests run at once; a failure of either fails the search.
    QCoro::Task<QList<RSSSearchResult>> searchDirectory(QString query, int podcastLimit, int episodeLimit,
                                                        Platform::CancellationToken token = {});
    QCoro::Task<QList<RSSSearchResult>> searchDirectoryPodcasts(QString term, int limit,
                                                                Platform::CancellationToken token = {});
    QCoro::Task<QList<RSSSearchResult>> searchDirectoryEpisodes(QString term, int limit,
                                                                Platform::CancellationToken token = {});
    QCoro::Task<QList<RSSSearchResult>> queryDirectory(QString entity, QString term, int limit,
                                                       Platform::CancellationToken token = {});
    // The search endpoint for a request; invalid when the base URL setting makes none.
    static QUrl directorySearchURL(const QString& entity, const QString& term, int limit);

    // Stores one item's media in the episode's folder and describes the stored file. With the
    // format video and an HLS playlist, the stream becomes "<sanitised title>.mp4"; otherwise
    // the enclosure is downloaded as it is, unless it is itself a stream: then it is joined as
    // one, and a stream of sound alone, wanted as anything but a video, becomes
    // "<sanitised title>.m4a". The feed and the storage manager are used before the first
    // suspension only (to find and make the folder).
    QCoro::Task<StoredFile> downloadItemMedia(RSSItem item, const PodcastFeed& feed, QUuid episodeID,
                                              const StorageManager& storage, ImportFormat format,
                                              ProgressHandler progress = {}, Platform::CancellationToken token = {});

    // A picture's bytes for artwork and thumbnails, or none: a link that is not http(s), an
    // answer outside 2xx, a transport failure or bytes that do not decode as an image are
    // skipped rather than stored.
    QCoro::Task<std::optional<QByteArray>> fetchImageData(QUrl url, Platform::CancellationToken token = {});

    // The enclosure stored in the folder as "<sanitised title>.<extension>", replacing a file
    // of that name. Written under a staged name first (StorageLayout::stagedSibling), which a
    // start after an interrupted run sweeps away; nothing is left behind on failure or
    // cancellation. Returns the stored file's path.
    QCoro::Task<QString> downloadEnclosure(RSSItem item, QString folder, ProgressHandler progress = {},
                                           Platform::CancellationToken token = {});
    // What a stream must carry to be stored: pictures (with sound), or, for an episode wanted
    // as a sound, also sound alone.
    enum class StreamContent { video, videoOrSound };
    // The HLS stream at the master URL (its tallest variant and its audio rendition) joined
    // and copied without re-encoding into one MPEG-4 file at outputPath. Segments are fetched
    // one after another into a work folder beside the output, which is always removed. A stream
    // of sound alone, where `content` allows it, is stored as an MPEG-4 sound file beside it,
    // named as outputPath with the extension "m4a". Returns the stored file's path.
    QCoro::Task<QString> downloadHLSVideo(QUrl masterURL, QString outputPath, ProgressHandler progress = {},
                                          Platform::CancellationToken token = {},
                                          StreamContent content = StreamContent::video);

private:
    QCoro::Task<void> downloadSegments(QList<HLS::MediaSegment> segments, QString filePath, double progressStart,
                                       double progressSpan, ProgressHandler progress,
                                       Platform::CancellationToken token);
    // The byte range of a resource a segment is, appended to the file.
    QCoro::Task<void> appendByteRange(HLS::MediaSegment segment, QFile& file, Platform::CancellationToken token);

    QPointer<QNetworkAccessManager> m_session;
};

} // namespace Wavelore
