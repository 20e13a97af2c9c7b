/*
 * Encodes an image to JPEG in memory by pointing an image writer at a buffer over a byte array,
 * returning nothing when the writer fails.
 */
#include "Platform/Jpeg.h"

#include <QBuffer>
#include <QImageWriter>

namespace Platform {

std::optional<QByteArray> encodeJpeg(const QImage& image, int quality, QString* error)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    if (!writer.write(image)) {
        // The caller's string is written only on failure, so after a success it keeps its old
        // content.
        if (error) {
            *error = writer.errorString();
        }
        return std::nullopt;
    }
    return bytes;
}

} // namespace Platform
