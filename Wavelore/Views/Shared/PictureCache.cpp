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

// The size a picture of `original` pixels is shown at: fitted within `size` and never
// enlarged, or covering it (cut to it afterwards).
QSize shownSize(QSize original, QSize size, PictureCache::Fit fit)
{
    if (fit == PictureCache::Fit::filling) {
        return original.scaled(size, Qt::KeepAspectRatioByExpanding);
    }
    if (original.width() > size.width() || original.height() > size.height()) {
        return original.scaled(size, Qt::KeepAspectRatio);
    }
    return original;
}

// A picture that covers `size` cut to it around its centre; a fitted one as it is.
QImage cutToFit(QImage image, QSize size, PictureCache::Fit fit)
{
    if (fit != PictureCache::Fit::filling || image.size() == size) {
        return image;
    }
    const QSize cover = image.size().scaled(size, Qt::KeepAspectRatioByExpanding);
    if (cover != image.size()) {
        image = image.scaled(cover, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return image.copy(QRect(QPoint((image.width() - size.width()) / 2, (image.height() - size.height()) / 2), size));
}

struct Decoded {
    QImage image;
    QSize original;
};

// Reads the picture at the size it is shown. Blocking: for the thread pool.
Decoded decodedAtSize(const QString& path, QSize size, PictureCache::Fit fit)
{
    QFile file(path);
    if (size.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() > PictureCache::kMaxBytes) {
        return {};
    }
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true); // photos stand the way their orientation tag says
    QSize original = reader.size();
    if (original.isValid()) {
        const QSize scaled = shownSize(original, size, fit);
        // A decoder that scales while it reads (JPEG's does) never holds the full picture.
        if (!scaled.isEmpty() && scaled != original) {
            reader.setScaledSize(scaled);
        }
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return {};
    }
    if (!original.isValid()) {
        original = image.size(); // read whole
    } else if (reader.transformation() & QImageIOHandler::TransformationRotate90) {
        original.transpose(); // as it stands
    }
    return {cutToFit(std::move(image), size, fit), original};
}

// The picture made from a larger one of the same file. Blocking: for the thread pool.
Decoded scaledFrom(const QImage& kept, QSize original, QSize size, PictureCache::Fit fit)
{
    const QSize shown = shownSize(original, size, fit);
    QImage image = shown == kept.size() ? kept : kept.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return {cutToFit(std::move(image), size, fit), original};
}

// The file's version: its path, identity, change times and length.
QString fileKeyOf(const QString& path)
{
    // The file's identity and its change times to the nanosecond tell a picture written again
    // under the same name, even within the same second and at the same length: the library puts
    // a new file in the old one's place, and any write in place moves the status change time.
    struct stat status {};
    const bool exists = ::stat(QFile::encodeName(path).constData(), &status) == 0;
    if (!exists) {
        status = {};
    }
    return QStringLiteral("%1|%2|%3|%4.%5|%6.%7|%8")
        .arg(path)
        .arg(exists ? qint64(status.st_dev) : -1)
        .arg(qint64(status.st_ino))
        .arg(qint64(status.st_mtim.tv_sec))
        .arg(qint64(status.st_mtim.tv_nsec))
        .arg(qint64(status.st_ctim.tv_sec))
        .arg(qint64(status.st_ctim.tv_nsec))
        .arg(exists ? qint64(status.st_size) : -1);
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
    const QString fileKey = fileKeyOf(path);
    const QString key = fileKey + QStringLiteral("|%1x%2|%3").arg(size.width()).arg(size.height()).arg(int(fit));
    if (const Kept* kept = m_pictures.object(key)) {
        return kept->pixmap;
    }
    if (!m_decoding.contains(key)) {
        m_decoding.insert(key);
        std::function<Decoded()> work;
        if (const Kept* larger = keptToScaleFrom(fileKey, size, fit)) {
            work = [image = larger->pixmap.toImage(), original = larger->original, size, fit] {
                return scaledFrom(image, original, size, fit);
            };
        } else {
            ++m_filesRead;
            work = [path, size, fit] { return decodedAtSize(path, size, fit); };
        }
        QtConcurrent::run(&Platform::workPool(), std::move(work)).then(this, [this, key, path, fit](const Decoded& made) {
            m_decoding.remove(key);
            const qint64 bytes = made.image.sizeInBytes();
            m_pictures.insert(key, new Kept{QPixmap::fromImage(made.image), made.original, fit},
                              int(std::max<qint64>(1, bytes / 1024)));
            Q_EMIT decoded(path);
        });
    }
    return std::nullopt;
}

const PictureCache::Kept* PictureCache::keptToScaleFrom(const QString& fileKey, QSize size, Fit fit)
{
    if (size.isEmpty()) {
        return nullptr;
    }
    const QString sameFile = fileKey + QLatin1Char('|');
    const QList<QString> keys = m_pictures.keys();
    for (const QString& key : keys) {
        if (!key.startsWith(sameFile)) {
            continue;
        }
        // Only a fitted picture has the file's whole picture in its own shape.
        const Kept* kept = m_pictures.object(key);
        if (!kept || kept->fit != Fit::within || kept->pixmap.isNull() || !kept->original.isValid()) {
            continue;
        }
        const QSize has = kept->pixmap.size();
        const QSize wanted = shownSize(kept->original, size, fit);
        if (has == kept->original || (has.width() >= wanted.width() && has.height() >= wanted.height())) {
            return kept;
        }
    }
    return nullptr;
}

} // namespace Wavelore
