/*
 * Turns given pictures, video frames and embedded covers into JPEG files in a feed's or an
 * episode's folder. The saving methods settle the folder first, then hand a job holding its own
 * copies of paths and data to the thread pool. All of them meet in storeImage, which decodes,
 * encodes again and writes the file atomically. Failures differ by purpose: saveImage's job throws
 * for an unreadable picture, while the thumbnail jobs answer with no file.
 */
#include "Wavelore/Storage/StorageManager.h"

#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Support/TextHelpers.h"
#include "Wavelore/Storage/StorageLayout.h"

#include "Platform/AtomicFile.h"
#include "Platform/Async/Concurrent.h"
#include "Platform/Error.h"
#include "Platform/Jpeg.h"
#include "Platform/Media/MediaProbe.h"
#include "Platform/Media/VideoFrameReader.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPainter>

namespace Wavelore {

namespace {
constexpr int kStoredImageQuality = 85;
constexpr int kFrameQuality = 82;
constexpr double kThumbnailFrameSeconds = 1.0;
const QSize kThumbnailBounds(900, 900);
// Both thumbnail jobs store under this one name, so a frame and a cover share one place in an
// episode's folder.
const QString kThumbnailName = QStringLiteral("thumbnail.jpg");

std::optional<QImage> decodedImage(const QByteArray& data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Must be set before read(). The turn is then part of the pixels, so the new JPEG looks right
    // without an orientation tag.
    reader.setAutoTransform(true); // photos stand the way their orientation tag says
    QImage image = reader.read();
    if (image.isNull()) {
        return std::nullopt;
    }
    return image;
}

QByteArray jpegData(const QImage& source, int quality)
{
    QImage image = source;
    if (image.hasAlphaChannel()) {
        // JPEG has no transparency; transparent parts show white rather than black.
        QImage flattened(image.size(), QImage::Format_RGB32);
        // A new QImage holds uninitialised memory, so it needs filling before anything is drawn
        // over it.
        flattened.fill(Qt::white);
        QPainter painter(&flattened);
        painter.drawImage(0, 0, image);
        // Ends the painting before the assignment, since copying a QImage that is still being
        // painted on forces a deep copy.
        painter.end();
        image = flattened;
    }
    QString reason;
    std::optional<QByteArray> bytes = Platform::encodeJpeg(image, quality, &reason);
    if (!bytes) {
        throw Platform::waveloreError(QStringLiteral("Could not encode an image as JPEG: %1").arg(reason));
    }
    return std::move(*bytes);
}

// Writes image data as a JPEG into a folder the caller made. The folder is never made here, on
// the thread pool: a feed or an episode deleted meanwhile has had its folder set aside, and the
// write then fails rather than bringing the folder back under its old name.
StoredFile storeImage(const QString& folder, const QByteArray& data, const QString& fileName)
{
    // Comes before any path work, so data that cannot be decoded throws before a file is touched.
    const QByteArray jpeg = StorageManager::storedImageData(data, fileName);
    // For "a/b/Photo.png" this leaves "Photo.png", whose stem "Photo" is then paired with "jpg":
    // whatever format came in, the stored bytes are JPEG.
    const QString lastComponent = fileName.mid(fileName.lastIndexOf(QLatin1Char('/')) + 1);
    const QString name = sanitizedFileName(StorageLayout::deletingPathExtension(lastComponent), QStringLiteral("jpg"));
    // child() checks the name once more and throws unless it is a single component, so the file
    // cannot land outside the folder.
    const QString destination = StorageLayout::child(folder, name);
    Platform::writeFileAtomically(destination, jpeg);
    return StorageManager::fileInfo(destination);
}

// Returns the job without running it. The job owns both strings, so it does not depend on the
// caller's variables while it waits for a thread.
auto videoThumbnailJob(QString mediaFilePath, QString folder)
{
    return [mediaFilePath = std::move(mediaFilePath), folder = std::move(folder)]() -> std::optional<StoredFile> {
        try {
            Platform::Media::VideoFrameReader reader(mediaFilePath);
            const std::optional<QImage> frame = reader.imageAt(kThumbnailFrameSeconds, kThumbnailBounds);
            if (!frame) {
                return std::nullopt;
            }
            // storeImage takes encoded data, so the frame goes in as a JPEG at quality 82 and is
            // encoded again at 85 when stored.
            return storeImage(folder, jpegData(*frame, kFrameQuality), kThumbnailName);
        } catch (const std::exception&) {
            // A thumbnail is optional: a std::exception from opening, decoding, encoding or
            // writing counts the same as having no frame.
            return std::nullopt;
        }
    };
}

auto artworkThumbnailJob(QString mediaFilePath, QString folder)
{
    return [mediaFilePath = std::move(mediaFilePath), folder = std::move(folder)]() -> std::optional<StoredFile> {
        try {
            if (const std::optional<QByteArray> cover = Platform::Media::coverPicture(mediaFilePath)) {
                return storeImage(folder, *cover, kThumbnailName);
            }
        } catch (const std::exception&) {
        }
        // Reached both when the media has no cover and when reading or storing one threw.
        return std::nullopt;
    };
}

// The episode's folder, made now, or none when the feed's slug is not valid or it cannot be made.
std::optional<QString> thumbnailFolder(const StorageManager& storage, const PodcastFeed& feed, const QUuid& episodeID)
{
    // Only Platform::Error is turned into "no folder"; other exceptions pass through to the
    // caller.
    try {
        return storage.episodeDirectory(feed, episodeID);
    } catch (const Platform::Error&) {
        return std::nullopt;
    }
}
} // namespace

QByteArray StorageManager::storedImageData(const QByteArray& data, const QString& fileName)
{
    const std::optional<QImage> image = decodedImage(data);
    if (!image) {
        throw Platform::waveloreError(
            QStringLiteral("The image \"%1\" could not be read; it is damaged or in a format that is not supported")
                .arg(fileName));
    }
    return jpegData(*image, kStoredImageQuality);
}

QCoro::Task<StoredFile> StorageManager::saveImage(QByteArray data, QString fileName, const PodcastFeed& feed,
                                                  std::optional<QUuid> episodeID) const
{
    // feed is a reference that may not outlive the first suspension, so it is read here, before
    // co_await, and the job gets only the finished path.
    QString folder = episodeID ? episodeDirectory(feed, *episodeID) : feedDirectory(feed);
    co_return co_await Platform::runInBackground(
        [folder = std::move(folder), data = std::move(data), fileName = std::move(fileName)] {
            return storeImage(folder, data, fileName);
        });
}

QCoro::Task<std::optional<double>> StorageManager::pictureAspectRatio(QString path)
{
    co_return co_await Platform::runInBackground([path = std::move(path)]() -> std::optional<double> {
        // Asks the reader for the size alone, without decoding the picture with read(). An
        // unreadable file gives an invalid size and so no ratio; the height check also rules out a
        // division by zero.
        const QSize size = QImageReader(path).size();
        if (!size.isValid() || size.height() <= 0) {
            return std::nullopt;
        }
        // Both sides become double first, as whole-number division would turn 1600 by 900 into 1
        // instead of about 1.78.
        return double(size.width()) / double(size.height());
    });
}

QCoro::Task<std::optional<StoredFile>> StorageManager::makeVideoThumbnail(QString mediaFilePath, const PodcastFeed& feed,
                                                                          QUuid episodeID) const
{
    // Settled before the first suspension, while feed is surely valid; without a folder no job is
    // started.
    const std::optional<QString> folder = thumbnailFolder(*this, feed, episodeID);
    if (!folder) {
        co_return std::nullopt;
    }
    co_return co_await Platform::runInBackground(videoThumbnailJob(std::move(mediaFilePath), *folder));
}

QCoro::Task<std::optional<StoredFile>> StorageManager::makeArtworkThumbnail(QString mediaFilePath,
                                                                            const PodcastFeed& feed,
                                                                            QUuid episodeID) const
{
    const std::optional<QString> folder = thumbnailFolder(*this, feed, episodeID);
    if (!folder) {
        co_return std::nullopt;
    }
    // Takes the same route as makeVideoThumbnail, but the picture is the cover embedded in the
    // media, so no frame is decoded.
    co_return co_await Platform::runInBackground(artworkThumbnailJob(std::move(mediaFilePath), *folder));
}

} // namespace Wavelore
