#include "CuemarkKit/Views/FilePicker.h"


#include "Platform/Paths.h"
#include "Platform/Async/Concurrent.h"
#include "Platform/Async/Detached.h"
#include "Platform/Ports/FileDialogs.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QObject>
#include <QPointer>
#include <QUrl>

namespace Cuemark::FilePicker {

namespace {

QStringList imageNameFilters()
{
    QStringList patterns;
    for (const QByteArray& format : QImageReader::supportedImageFormats()) {
        patterns << QStringLiteral("*.") + QString::fromLatin1(format);
    }
    return {QStringLiteral("Images (%1)").arg(patterns.join(QLatin1Char(' ')))};
}

QList<ChapterImage> imagesOfFiles(const QStringList& paths)
{
    QList<ChapterImage> images;
    for (const QString& path : paths) {
        if (const std::optional<QByteArray> bytes = readImageFile(path)) {
            if (std::optional<ChapterImage> image = makeChapterImage(*bytes)) {
                images.append(std::move(*image));
            }
        }
    }
    return images;
}

QByteArray pngOf(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    return image.save(&buffer, "PNG") ? bytes : QByteArray();
}

// The encoded bytes of the first picture type the drop carries that pictures are read from, as
// they came: asked for an image, a drop from another program decodes the picture there and then,
// on the window's thread. Empty when it carries none, or more than a picture file may hold.
QByteArray encodedPicture(const QMimeData& mime)
{
    const QList<QByteArray> readable = QImageReader::supportedMimeTypes();
    for (const QString& type : mime.formats()) {
        if (!type.startsWith(QLatin1String("image/")) || !readable.contains(type.toLatin1())) {
            continue;
        }
        const QByteArray bytes = mime.data(type);
        if (!bytes.isEmpty() && bytes.size() <= kMaximumImageFileBytes) {
            return bytes;
        }
    }
    return {};
}

} // namespace

std::optional<QByteArray> readImageFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > kMaximumImageFileBytes) {
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // The file may have grown since it was looked at; never read past the cap.
    QByteArray bytes = file.read(kMaximumImageFileBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > kMaximumImageFileBytes) {
        return std::nullopt;
    }
    return bytes;
}

QCoro::Task<QList<ChapterImage>> pickImages(Platform::FileDialogs& dialogs, QWidget* parent, bool multiple)
{
    Platform::FileDialogRequest request;
    request.title = multiple ? QStringLiteral("Add Images") : QStringLiteral("Choose Image");
    request.directory = Platform::userFolder(QStandardPaths::PicturesLocation);
    request.nameFilters = imageNameFilters();
    request.parent = parent;
    QStringList paths;
    if (multiple) {
        paths = dialogs.openFiles(request);
    } else if (const std::optional<QString> path = dialogs.openFile(request)) {
        paths = {*path};
    }
    if (paths.isEmpty()) {
        co_return QList<ChapterImage>();
    }
    co_return co_await Platform::runInBackground([paths] { return imagesOfFiles(paths); });
}

bool canDropImages(const QMimeData& mime)
{
    if (mime.hasImage()) {
        return true;
    }
    for (const QUrl& url : mime.urls()) {
        if (url.isLocalFile()) {
            return true;
        }
    }
    return false;
}

void loadDroppedImages(const QMimeData& mime, QObject* context, std::function<void(const ChapterImage&)> deliver)
{
    // What the drop carries is taken now: the mime data goes away with the drop event.
    QByteArray encoded;
    QImage image;
    QStringList paths;
    if (mime.hasImage()) {
        // Decoded on the pool; an image only where the drop has no picture bytes to give (one
        // made inside this program, already decoded).
        encoded = encodedPicture(mime);
        if (encoded.isEmpty()) {
            image = qvariant_cast<QImage>(mime.imageData());
        }
    } else {
        for (const QUrl& url : mime.urls()) {
            // Only files on this computer: a dropped web link is not fetched.
            if (url.isLocalFile()) {
                paths << url.toLocalFile();
            }
        }
    }
    if (encoded.isEmpty() && image.isNull() && paths.isEmpty()) {
        return;
    }
    const QPointer<QObject> guard(context);
    Platform::startDetached(
        [guard, encoded, image, paths, deliver = std::move(deliver)]() -> QCoro::Task<> {
            const QList<ChapterImage> images = co_await Platform::runInBackground([encoded, image, paths] {
                if (!encoded.isEmpty()) {
                    const std::optional<ChapterImage> made = makeChapterImage(encoded);
                    return made ? QList<ChapterImage>{*made} : QList<ChapterImage>();
                }
                if (!image.isNull()) {
                    const std::optional<ChapterImage> made = makeChapterImage(pngOf(image));
                    return made ? QList<ChapterImage>{*made} : QList<ChapterImage>();
                }
                return imagesOfFiles(paths);
            });
            for (const ChapterImage& made : images) {
                if (!guard) {
                    co_return;
                }
                deliver(made);
            }
        },
        QStringLiteral("picture drop"), QStringLiteral("the chapter editor"));
}

} // namespace Cuemark::FilePicker
