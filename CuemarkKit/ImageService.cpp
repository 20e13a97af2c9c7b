/*
 * Turns the bytes of a picture into two forms: one for display, limited in size, and a square JPEG
 * on black. processImageOrThrow decodes the bytes once and renders from that single image, then
 * hashes the display form; processImage takes the same path and turns a thrown error into an empty
 * result. The steps share no state.
 */
#include "CuemarkKit/ImageService.h"

#include "CuemarkKit/CuemarkError.h"

#include "Platform/Jpeg.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QImageReader>
#include <QPainter>

namespace Cuemark::ImageService {

namespace {

QImage decode(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // The reader only borrows the buffer, so the buffer has to stay open until read() is done.
    QImageReader reader(&buffer);
    // Photos carry their orientation in metadata; the square export must be upright.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull()) {
        const QString reason = reader.errorString();
        throw cuemarkError(ImageUnreadable, QStringLiteral("The picture could not be read: %1").arg(reason));
    }
    return image;
}

QByteArray encodeJpeg(const QImage& image)
{
    QString reason;
    std::optional<QByteArray> bytes = Platform::encodeJpeg(image, kJpegQuality, &reason);
    if (!bytes) {
        throw cuemarkError(ImageUnreadable, QStringLiteral("The picture could not be encoded: %1").arg(reason));
    }
    // Moved out explicitly, since returning the dereferenced optional would copy the bytes.
    return std::move(*bytes);
}

// Draws the picture scaled into `target` on an opaque black canvas; JPEG has no transparency,
// so transparent areas come out black.
QImage renderOnBlack(const QImage& picture, QSize canvas, QRect target)
{
    QImage result(canvas, QImage::Format_RGB32);
    // A QImage that cannot be allocated is null, and a painter could not draw on it.
    if (result.isNull()) {
        throw cuemarkError(ImageUnreadable, QStringLiteral("The picture is too large to process."));
    }
    // A new QImage has uninitialised pixels, so the area around a smaller target needs the fill
    // too.
    result.fill(Qt::black);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, picture);
    painter.end();
    return result;
}

} // namespace

QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

Processed processImageOrThrow(const QByteArray& bytes)
{
    const QImage picture = decode(bytes);
    // 64 bits wide, so that the products with side below cannot overflow an int.
    const qint64 w = picture.width();
    const qint64 h = picture.height();
    if (w <= 0 || h <= 0) {
        throw cuemarkError(ImageUnreadable, QStringLiteral("The picture has no size."));
    }
    const qint64 larger = std::max(w, h);
    // A 2800 × 2100 picture gives side 1400, sw 1400 and sh 1050; an 800 × 600 one gives side 800
    // and keeps its size, as nothing is enlarged.
    const qint64 side = std::min<qint64>(kMaximumSide, larger);
    // Integer arithmetic gives the exact floor of side / larger × w.
    const int sw = int(w * side / larger);
    const int sh = int(h * side / larger);

    Processed result;
    if (side < larger) {
        result.displayData = encodeJpeg(renderOnBlack(picture, QSize(sw, sh), QRect(0, 0, sw, sh)));
    } else {
        // Kept undecoded, so a small picture loses nothing to a second encoding and retains its
        // format and metadata.
        result.displayData = bytes;
    }
    // For 1400 × 1050 the offset is (0, 175): black bars of 175 pixels above and below.
    const QRect centred(int((side - sw) / 2), int((side - sh) / 2), sw, sh);
    result.exportData = encodeJpeg(renderOnBlack(picture, QSize(int(side), int(side)), centred));
    result.hash = sha256Hex(result.displayData);
    return result;
}

std::optional<Processed> processImage(const QByteArray& bytes)
{
    try {
        return processImageOrThrow(bytes);
    } catch (const Platform::Error&) {
        return std::nullopt;
    }
}

} // namespace Cuemark::ImageService
