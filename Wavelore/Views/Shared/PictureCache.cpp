#include "Wavelore/Views/Shared/PictureCache.h"

#include "Platform/Async/Concurrent.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPointer>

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
    // The change time and the length tell a picture written again under the same name.
    const QFileInfo file(path);
    return QStringLiteral("%1|%2|%3|%4x%5|%6")
        .arg(path)
        .arg(file.exists() ? file.lastModified().toMSecsSinceEpoch() : -1)
        .arg(file.exists() ? file.size() : -1)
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
