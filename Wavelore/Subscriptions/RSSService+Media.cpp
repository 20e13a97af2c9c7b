/*
 * Downloads an episode's media into its storage folder, and fetches images into memory.
 * downloadItemMedia chooses between a plain enclosure, streamed to a partial file, and an HLS
 * stream, whose segments are joined into work files and then exported to a partial file. Both
 * paths rename the partial file to its final name only once it is complete, and return that name,
 * which for a stream may differ from the one asked for. Progress and the cancellation token are
 * handed down through every step of a media download.
 */
#include "Wavelore/Subscriptions/RSSService.h"

#include "Platform/Async/Concurrent.h"
#include "Wavelore/Support/TextHelpers.h"
#include "Wavelore/Storage/StorageLayout.h"
#include "Wavelore/Storage/StorageManager.h"
#include "Wavelore/Subscriptions/HLSExport.h"
#include "Wavelore/Subscriptions/HLSPlaylist.h"
#include "Wavelore/Subscriptions/SubscriptionErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QUuid>

#include <filesystem>

namespace Wavelore {

namespace {

void report(const ProgressHandler& progress, double fraction)
{
    if (progress) {
        progress(fraction);
    }
}

// Moves a finished partial file onto its final name, replacing what is there.
void moveIntoPlace(const QString& partPath, const QString& destination)
{
    std::error_code error;
    // The error_code overload reports failure without throwing, which leaves room to delete the
    // partial file first. A rename cannot cross file systems, so the partial file has to be on the
    // same one as the destination.
    std::filesystem::rename(QFile::encodeName(partPath).toStdString(), QFile::encodeName(destination).toStdString(),
                            error);
    if (error) {
        QFile::remove(partPath);
        throw Platform::waveloreError(QStringLiteral("Could not store %1: %2")
                                          .arg(QFileInfo(destination).fileName(), QString::fromStdString(error.message())));
    }
}

// The enclosure is an HLS playlist itself: an "mpegurl" type (application/vnd.apple.mpegurl,
// application/x-mpegURL, audio/mpegurl, audio/x-mpegurl) or an ".m3u8" file.
bool enclosureIsHLS(const RSSItem& item)
{
    // Only the path is tested for the suffix, so a query after it does no harm: "/show.M3U8?id=1"
    // still counts as a playlist.
    return item.enclosureMime().contains(QStringLiteral("mpegurl"), Qt::CaseInsensitive) ||
           item.enclosureURL().path().endsWith(QStringLiteral(".m3u8"), Qt::CaseInsensitive);
}

// An HLS playlist starts with its tag line (after an optional byte-order mark).
bool isHLSPlaylistFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    // Sixteen bytes are enough for the 3-byte mark and the 7-byte tag, so a large media file is
    // not read in full.
    QByteArray head = file.read(16);
    if (head.startsWith("\xEF\xBB\xBF")) {
        head.remove(0, 3);
    }
    return head.startsWith("#EXTM3U");
}

} // namespace

QCoro::Task<StoredFile> RSSService::downloadItemMedia(RSSItem item, const PodcastFeed& feed, QUuid episodeID,
                                                      const StorageManager& storage, ImportFormat format,
                                                      ProgressHandler progress, Platform::CancellationToken token)
{
    // feed and storage are references held by a coroutine, so they are read only here, before the
    // first suspension; using them after a co_await would require the caller to keep them alive
    // until then.
    const QString folder = storage.episodeDirectory(feed, episodeID);
    const QString streamOutput = QDir(folder).filePath(sanitizedFileName(item.title(), QStringLiteral("mp4")));
    // An enclosure that is a stream may be a show's sound alone; wanted as a sound, it is kept so.
    const StreamContent enclosureContent =
        format == ImportFormat::video ? StreamContent::video : StreamContent::videoOrSound;
    QString path;
    // The separate video stream is taken only when video is wanted; otherwise the enclosure
    // decides, first by its declared type or name and then by the content of the downloaded file.
    if (format == ImportFormat::video && item.hlsVideoURL()) {
        path = co_await downloadHLSVideo(*item.hlsVideoURL(), streamOutput, progress, token);
    } else if (enclosureIsHLS(item)) {
        requireFetchableURL(item.enclosureURL());
        path = co_await downloadHLSVideo(item.enclosureURL(), streamOutput, progress, token, enclosureContent);
    } else {
        path = co_await downloadEnclosure(item, folder, progress, token);
        // A playlist served under a media type or name that did not say so: its segments are
        // the media.
        if (isHLSPlaylistFile(path)) {
            QFile::remove(path);
            path = co_await downloadHLSVideo(item.enclosureURL(), streamOutput, progress, token, enclosureContent);
        }
    }
    // The path comes from the download and not from streamOutput, since a stream holding only
    // sound is stored as .m4a.
    co_return StorageManager::fileInfo(path);
}

QCoro::Task<std::optional<QByteArray>> RSSService::fetchImageData(QUrl url, Platform::CancellationToken token)
{
    if (!isFetchableURL(url)) {
        co_return std::nullopt;
    }
    HttpBody answer;
    try {
        answer = co_await fetchBody(session(), makeRequest(url), token);
    } catch (const Platform::Error& error) {
        // Cancellation must reach the caller; any other Platform::Error just means there is no
        // image.
        if (error.isCancellation()) {
            throw;
        }
        co_return std::nullopt;
    }
    if (answer.status < 200 || answer.status >= 300) {
        co_return std::nullopt;
    }
    // A 2xx answer may still hold something other than an image, so the body is decoded as a test,
    // in the background to keep the calling thread free. The decoded picture is discarded and the
    // original bytes are returned.
    const bool decodes = co_await Platform::runInBackground([body = answer.body] { return !QImage::fromData(body).isNull(); });
    co_return decodes ? std::optional<QByteArray>(std::move(answer.body)) : std::nullopt;
}

QCoro::Task<QString> RSSService::downloadEnclosure(RSSItem item, QString folder, ProgressHandler progress,
                                                   Platform::CancellationToken token)
{
    requireFetchableURL(item.enclosureURL());
    const QString extension = fileExtensionForMIME(item.enclosureMime(), item.enclosureURL().path());
    const QString destination = QDir(folder).filePath(sanitizedFileName(item.title(), extension));
    const QString partPath = StorageLayout::stagedSibling(destination);
    report(progress, 0.0);
    co_await streamDownload(makeRequest(item.enclosureURL(), kMediaTimeout), partPath, progress, token);
    // A download cancelled by now must not replace an existing file, so its partial file is
    // deleted before the error is thrown.
    if (token.isCancelled()) {
        QFile::remove(partPath);
        throw Platform::Error::cancelled();
    }
    // The move comes before the last report, so 1.0 is not announced for a file that could not be
    // stored.
    moveIntoPlace(partPath, destination);
    report(progress, 1.0);
    co_return destination;
}

QCoro::Task<void> RSSService::downloadSegments(QList<HLS::MediaSegment> segments, QString filePath,
                                               double progressStart, double progressSpan, ProgressHandler progress,
                                               Platform::CancellationToken token)
{
    QFile file(filePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw Platform::waveloreError(QStringLiteral("Could not create %1: %2").arg(filePath, file.errorString()));
    }
    // Segments are fetched one at a time because each is appended to the same file, and their
    // order there is the playing order. An empty list leaves an empty file and never reaches the
    // division below.
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const HLS::MediaSegment& segment = segments[i];
        if (segment.offset) {
            co_await appendByteRange(segment, file, token);
        } else {
            co_await downloadToFile(session(), makeRequest(segment.url, kRequestTimeout), file, {}, token,
                                    mediaStatusError);
        }
        token.throwIfCancelled();
        // With start 0.9 and span 0.08, the first of two segments reports 0.94 and the second
        // 0.98.
        report(progress, progressStart + double(i + 1) / double(segments.size()) * progressSpan);
    }
    file.close();
}

QCoro::Task<void> RSSService::appendByteRange(HLS::MediaSegment segment, QFile& file,
                                              Platform::CancellationToken token)
{
    const qint64 offset = segment.offset.value_or(0);
    QNetworkRequest request = makeRequest(segment.url, kRequestTimeout);
    // The end of an HTTP range is inclusive, hence the minus one: offset 1000 and length 500 ask
    // for bytes=1000-1499.
    request.setRawHeader("Range", QStringLiteral("bytes=%1-%2").arg(offset).arg(offset + segment.length - 1).toLatin1());
    const HttpBody answer = co_await fetchBody(session(), request, token);
    QByteArray piece;
    if (answer.status == 206) {
        piece = answer.body;
    } else if (answer.status >= 200 && answer.status < 300) {
        // A server that does not serve ranges sends the whole resource: the range is cut from it.
        piece = answer.body.mid(offset, segment.length);
    } else {
        throw mediaStatusError(answer.status);
    }
    // mid() returns fewer bytes when the resource ends early, so this check covers both kinds of
    // answer. It runs before the write, so a short piece is never added to the file.
    if (piece.size() != segment.length) {
        throw corruptFileError(QStringLiteral("A segment of the stream ended short."));
    }
    if (file.write(piece) != piece.size()) {
        throw Platform::waveloreError(QStringLiteral("Could not write %1: %2").arg(file.fileName(), file.errorString()));
    }
}

QCoro::Task<QString> RSSService::downloadHLSVideo(QUrl masterURL, QString outputPath, ProgressHandler progress,
                                                  Platform::CancellationToken token, StreamContent content)
{
    const QString masterText = co_await fetchText(masterURL, token);
    const HLS::Renditions renditions =
        HLS::chooseRenditions(masterText, masterURL, content == StreamContent::videoOrSound);

    const StorageLayout::WorkFolder work(StorageLayout::streamWorkFolder(outputPath));
    const QString videoPath = work.filePath(QStringLiteral("video.ts"));
    const QString audioPath = work.filePath(QStringLiteral("audio.ts"));

    const QUrl videoPlaylist = renditions.videoPlaylist;
    const QList<HLS::MediaSegment> videoSegments =
        HLS::mediaSegments(co_await fetchText(videoPlaylist, token), videoPlaylist);
    // Video takes progress from 0 to 0.9 and a separate audio playlist from 0.9 to 0.98; the rest
    // is left for the export and reported after the final move.
    co_await downloadSegments(videoSegments, videoPath, 0.0, 0.9, progress, token);
    if (renditions.audioPlaylist) {
        const QUrl audioPlaylist = *renditions.audioPlaylist;
        const QList<HLS::MediaSegment> audioSegments =
            HLS::mediaSegments(co_await fetchText(audioPlaylist, token), audioPlaylist);
        co_await downloadSegments(audioSegments, audioPath, 0.9, 0.08, progress, token);
    }

    // A stream with its own audio playlist is always joined as video, so it is not tested for
    // holding sound alone.
    const bool soundAllowed = content == StreamContent::videoOrSound && !renditions.audioPlaylist;
    // completeBaseName drops only the last suffix, so "Part 1.5.mp4" becomes "Part 1.5.m4a" and
    // not "Part 1.m4a".
    const QString soundOutput = QFileInfo(outputPath).dir().filePath(QFileInfo(outputPath).completeBaseName() +
                                                                     QStringLiteral(".m4a"));
    // Without an audio playlist the sound is taken from the same file as the picture.
    const QString audioSource = renditions.audioPlaylist ? audioPath : videoPath;
    // The export runs in the background on copies of the paths and the token. It returns the final
    // name along with the partial file, because only the test inside decides between .m4a and the
    // requested output.
    const auto [stored, partPath] = co_await Platform::runInBackground([=] {
        if (soundAllowed && HLS::holdsSoundAlone(videoPath)) {
            const QString part = StorageLayout::stagedSibling(soundOutput);
            HLS::exportJoinedSound(videoPath, part, token);
            return std::pair{soundOutput, part};
        }
        const QString part = StorageLayout::stagedSibling(outputPath);
        HLS::exportJoinedStreams(videoPath, audioSource, part, token);
        return std::pair{outputPath, part};
    });
    moveIntoPlace(partPath, stored);
    report(progress, 1.0);
    co_return stored;
}

} // namespace Wavelore
