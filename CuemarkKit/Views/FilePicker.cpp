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
    QImage image;
    QStringList paths;
    if (mime.hasImage()) {
        image = qvariant_cast<QImage>(mime.imageData());
    } else {
        for (const QUrl& url : mime.urls()) {
            // Only files on this computer: a dropped web link is not fetched.
            if (url.isLocalFile()) {
                paths << url.toLocalFile();
            }
        }
    }
    if (image.isNull() && paths.isEmpty()) {
        return;
    }
    const QPointer<QObject> guard(context);
    Platform::startDetached(
        [guard, image, paths, deliver = std::move(deliver)]() -> QCoro::Task<> {
            const QList<ChapterImage> images = co_await Platform::runInBackground([image, paths] {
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
