#include "CuemarkKit/Views/ShownPictures.h"

#include "Platform/Async/Concurrent.h"
#include "Platform/Async/Detached.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace Cuemark {

namespace {

// A picture of at most this many pixels is decoded where it is asked for: it takes less than
// the trip to the pool and back, and the view shows it in the same turn.
constexpr qint64 kPixelsDecodedAtOnce = 128 * 128;

qint64 pixelsOf(const QByteArray& data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    const QSize size = QImageReader(&buffer).size();
    return size.isValid() ? qint64(size.width()) * size.height() : -1;
}

// Reads the picture at the size it is shown. Blocking: for the thread pool.
QImage decodedAtSize(const QByteArray& data, QSize bounds, bool enlarge, int radius)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize original = reader.size();
    // A decoder that scales while it reads (JPEG's does) never holds the full picture.
    if (original.isValid() && (original.width() > bounds.width() || original.height() > bounds.height())) {
        reader.setScaledSize(original.scaled(bounds, Qt::KeepAspectRatio));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return {};
    }
    const QSize fitted = image.size().scaled(bounds, Qt::KeepAspectRatio);
    if (fitted != image.size() && (enlarge || fitted.width() < image.width())) {
        image = image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return roundedPicture(image, radius);
}

} // namespace

QImage roundedPicture(const QImage& picture, int radius)
{
    QImage result(picture.size(), QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(picture.size())), radius, radius);
    painter.setClipPath(clip);
    painter.drawImage(0, 0, picture);
    painter.end();
    return result;
}

ShownPictures::ShownPictures(QSize bounds, bool enlarge, int radius, QObject* parent)
    : QObject(parent), m_bounds(bounds), m_enlarge(enlarge), m_radius(radius)
{
}

std::optional<QPixmap> ShownPictures::picture(const QUuid& id, const QByteArray& data)
{
    if (const auto kept = m_pictures.constFind(id); kept != m_pictures.constEnd()) {
        return *kept;
    }
    if (m_decoding.contains(id)) {
        return std::nullopt;
    }
    if (const qint64 pixels = pixelsOf(data); pixels >= 0 && pixels <= kPixelsDecodedAtOnce) {
        const QPixmap picture = QPixmap::fromImage(decodedAtSize(data, m_bounds, m_enlarge, m_radius));
        m_pictures.insert(id, picture);
        return picture;
    }
    m_decoding.insert(id);
    QPointer<ShownPictures> self(this);
    Platform::startDetached(
        [self, id, data, bounds = m_bounds, enlarge = m_enlarge, radius = m_radius]() -> QCoro::Task<> {
            const QImage image =
                co_await Platform::runInBackground([=] { return decodedAtSize(data, bounds, enlarge, radius); });
            // Forgotten meanwhile (its picture left the store): nothing is kept for it.
            if (!self || !self->m_decoding.remove(id)) {
                co_return;
            }
            self->m_pictures.insert(id, QPixmap::fromImage(image));
            Q_EMIT self->decoded(id);
        },
        QStringLiteral("chapter picture"), id.toString(QUuid::WithoutBraces));
    return std::nullopt;
}

void ShownPictures::keepOnly(const QSet<QUuid>& ids)
{
    m_pictures.removeIf([&](const auto& kept) { return !ids.contains(kept.key()); });
    m_decoding.removeIf([&](const QUuid& id) { return !ids.contains(id); });
}

} // namespace Cuemark
