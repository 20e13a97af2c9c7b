#pragma once

#include "Platform/Async/CancellationToken.h"
#include "Wavelore/Models/LibraryEnums.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>

namespace Wavelore {

class PodcastFeed;

// Bytes stored in the library's "Feeds" tree. Kept originals (media saved before a cut, named
// "<name>.original.<ext>") count in the total and, by their extension, as audio or video.
struct StorageUsage {
    qint64 totalBytes = 0;
    qint64 audioOriginalBytes = 0;
    qint64 videoOriginalBytes = 0;

    bool operator==(const StorageUsage&) const = default;
};

// The library's folder tree on disk:
//   <root>/<feed file name>                      feed documents
//   <root>/Feeds/<slug>/                         a feed's folder with its "artwork.jpg"
//   <root>/Feeds/<slug>/<EPISODE-UUID>/          an episode's media, "thumbnail.jpg", kept
//                                                originals and the tools' sidecar records
// Folders are made when first asked for. A slug must be lower-case ASCII letters and digits
// joined by single "-", and every stored file name a single path component; anything else is
// refused, so no outside name can reach a path outside the feed's own folder.
//
// One object lives for the whole process and is used on the main thread. Work that reads
// media or walks the tree runs on the thread pool and is awaited.
class StorageManager final {
public:
    // The library at <data home>/Wavelore, whose folder is made now (a failure surfaces later,
    // at the first operation that needs a folder).
    StorageManager();
    // A library under another folder.
    explicit StorageManager(QString rootDirectory);

    const QString& rootDirectory() const { return m_rootDirectory; }

    // The feed's folder, made when missing. Throws Platform::Error naming the folder when it
    // cannot be made, or when the feed's slug is not a valid folder name.
    QString feedDirectory(const PodcastFeed& feed) const;
    // The episode's folder inside the feed's, made when missing; throws like feedDirectory.
    QString episodeDirectory(const PodcastFeed& feed, const QUuid& episodeID) const;
    // The folder of an episode that is only being made, with the unfinished mark in it, so that
    // what a run cut short leaves there goes at the next start; throws like episodeDirectory.
    QString newEpisodeDirectory(const PodcastFeed& feed, const QUuid& episodeID) const;
    // Takes the unfinished mark out of an episode's folder. Blocking; any thread.
    static void markEpisodeDirectoryFinished(const QString& folder);

    // The server path of a stored file: "/Feeds/<slug>/[<EPISODE-UUID>/]<file name>", which is
    // its path relative to the root. Nothing is escaped. Any thread.
    static QString mediaPath(const PodcastFeed& feed, const QString& fileName,
                             const std::optional<QUuid>& episodeID = std::nullopt);

    // Copies a file into the episode's folder under a cleaned name (no "/" or ":"), replacing a
    // file of that name, and describes the copy. The copy runs on the thread pool; a failed copy
    // leaves neither a partial file nor a changed old one. Importing a file onto itself keeps it.
    // A cancelled token stops the copy where it is, with the cancellation error.
    QCoro::Task<StoredFile> importFile(QString sourcePath, const PodcastFeed& feed, QUuid episodeID,
                                       Platform::CancellationToken token = {}) const;

    // Describes a file: its name, size (0 when it has none), MIME type by extension and URL.
    // Throws Platform::Error when its attributes cannot be read.
    static StoredFile fileInfo(const QString& path);
    // The file's birth time where the file system records one, else its modification time, else now.
    static QDateTime fileDate(const QString& path);

    // Removals never fail: errors are ignored, and a feed whose slug is not a valid folder name
    // is refused (with a log line) rather than removing anything outside its own folder.
    void removeFeedFile(const PodcastFeed& feed) const;
    void removeFeedDirectory(const PodcastFeed& feed) const;
    void removeEpisodeDirectory(const PodcastFeed& feed, const QUuid& episodeID) const;
    // Removes the file or folder with everything in it, not following links. Blocking.
    static void removeTree(const QString& path);

    // Stores an image in the episode's folder (or the feed's, without an episode) as a JPEG at
    // quality 85 named after the file name's stem with ".jpg", written atomically, at the size it
    // came in. Decoding and writing run on the thread pool (a podcast's artwork is commonly 3000
    // pixels square). Throws Platform::Error when the folder cannot be made, the write fails, or
    // the data is not an image that can be decoded (nothing is written then).
    QCoro::Task<StoredFile> saveImage(QByteArray data, QString fileName, const PodcastFeed& feed,
                                      std::optional<QUuid> episodeID = std::nullopt) const;
    // The width of a stored picture over its height, read from its header on the thread pool;
    // none when the file is not a picture.
    static QCoro::Task<std::optional<double>> pictureAspectRatio(QString path);

    // "thumbnail.jpg" in the episode's folder from the video's frame at 1 s, upright and within
    // 900 x 900 pixels; none when the file has no video, is shorter than 1 s or anything fails.
    QCoro::Task<std::optional<StoredFile>> makeVideoThumbnail(QString mediaFilePath, const PodcastFeed& feed,
                                                              QUuid episodeID) const;
    // The JPEG bytes that saveImage stores for the image data; throws like saveImage for data that
    // is not an image.
    static QByteArray storedImageData(const QByteArray& data, const QString& fileName);

    // "thumbnail.jpg" in the episode's folder from the embedded picture a player shows as the
    // cover (the front cover, else the first picture that has data); none when there is none or
    // anything fails.
    QCoro::Task<std::optional<StoredFile>> makeArtworkThumbnail(QString mediaFilePath, const PodcastFeed& feed,
                                                                QUuid episodeID) const;

    // Seconds of the first audio track when it has a positive length, else of the container;
    // 0 for anything that is not readable media.
    static QCoro::Task<double> mediaDuration(QString mediaFilePath);

    // Sums the regular files below "Feeds" in one pass (links and folders are not counted;
    // unreadable entries are passed over); zeros when there is no "Feeds" folder.
    QCoro::Task<StorageUsage> storageUsage() const;

private:
    QString m_rootDirectory;
};

} // namespace Wavelore
