#include "Wavelore/Views/Shared/PictureCache.h"

#include "Platform/Async/Concurrent.h"

#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <QPointer>

#include <sys/stat.h>

namespace Wavelore {

namespace {

// What the cache keeps at most, in kilobytes of decoded pixels.
constexpr int kKeptKilobytes = 96 * 1024;

// Reads the picture at the size it is shown. Blocking: for the thread pool.
QImage decodedAtSize(const QString& path, QSize size, PictureCache::Fit fit)
{
    QFile file(path);
    if (size.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() > PictureCache::kMaxBytes) {
        return {};
    }
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true); // photos stand the way their orientation tag says
    const QSize original = reader.size();
    QSize scaled;
    if (original.isValid()) {
        if (fit == PictureCache::Fit::filling) {
            scaled = original.scaled(size, Qt::KeepAspectRatioByExpanding);
        } else if (original.width() > size.width() || original.height() > size.height()) {
            scaled = original.scaled(size, Qt::KeepAspectRatio);
        }
        // A decoder that scales while it reads (JPEG's does) never holds the full picture.
        if (scaled.isValid() && !scaled.isEmpty()) {
            reader.setScaledSize(scaled);
        }
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return {};
    }
    if (fit == PictureCache::Fit::filling) {
        if (image.size() != size) {
            const QSize cover = image.size().scaled(size, Qt::KeepAspectRatioByExpanding);
            if (cover != image.size()) {
                image = image.scaled(cover, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            }
            image = image.copy(QRect(QPoint((image.width() - size.width()) / 2, (image.height() - size.height()) / 2),
                                     size));
        }
    }
    return image;
}

QString keyOf(const QString& path, QSize size, PictureCache::Fit fit)
{
    // The file's identity and its change times to the nanosecond tell a picture written again
    // under the same name, even within the same second and at the same length: the library puts
    // a new file in the old one's place, and any write in place moves the status change time.
    struct stat status {};
    const bool exists = ::stat(QFile::encodeName(path).constData(), &status) == 0;
    if (!exists) {
        status = {};
    }
    return QStringLiteral("%1|%2|%3|%4.%5|%6.%7|%8|%9x%10|%11")
        .arg(path)
        .arg(exists ? qint64(status.st_dev) : -1)
        .arg(qint64(status.st_ino))
        .arg(qint64(status.st_mtim.tv_sec))
        .arg(qint64(status.st_mtim.tv_nsec))
        .arg(qint64(status.st_ctim.tv_sec))
        .arg(qint64(status.st_ctim.tv_nsec))
        .arg(exists ? qint64(status.st_size) : -1)
        .arg(size.width())
        .arg(size.height())
        .arg(int(fit));
}

} // namespace

PictureCache& PictureCache::shared()
{
    // Goes with the application, before the pixmaps it keeps could outlive it.
    static QPointer<PictureCache> cache;
    if (!cache) {
        cache = new PictureCache(QCoreApplication::instance());
    }
    return *cache;
}

PictureCache::PictureCache(QObject* parent) : QObject(parent), m_pictures(kKeptKilobytes) {}

std::optional<QPixmap> PictureCache::picture(const QString& path, QSize size, Fit fit)
{
    const QString key = keyOf(path, size, fit);
    if (const QPixmap* kept = m_pictures.object(key)) {
        return *kept;
    }
    if (!m_decoding.contains(key)) {
        m_decoding.insert(key);
        QtConcurrent::run(&Platform::workPool(), [path, size, fit] { return decodedAtSize(path, size, fit); })
            .then(this, [this, key, path](const QImage& image) {
                m_decoding.remove(key);
                const qint64 bytes = image.sizeInBytes();
                m_pictures.insert(key, new QPixmap(QPixmap::fromImage(image)), int(std::max<qint64>(1, bytes / 1024)));
                Q_EMIT decoded(path);
            });
    }
    return std::nullopt;
}

} // namespace Wavelore
