#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace Cuemark::ImageService {

// The larger side of a picture written into tags, in pixels.
inline constexpr int kMaximumSide = 1400;
inline constexpr int kJpegQuality = 85;

struct Processed {
    QByteArray displayData;
    QByteArray exportData;
    QString hash;
};

// Normalises picture bytes once: a display image (the bytes themselves when the larger side is
// at most 1400 pixels, else a JPEG scaled down to it) and a square JPEG for tags. Nothing when
// the bytes are not a picture or cannot be encoded.
std::optional<Processed> processImage(const QByteArray& bytes);

// The same, but an unusable picture is refused with a "Cuemark" error that says why, for
// callers that tell the user.
Processed processImageOrThrow(const QByteArray& bytes);

// SHA-256 of the bytes as lower-case hexadecimal digits.
QString sha256Hex(const QByteArray& bytes);

} // namespace Cuemark::ImageService
