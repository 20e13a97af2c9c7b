#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

namespace Platform {

// The image as JPEG data at the given quality (0–100); none when the encoder refuses it, with
// the encoder's reason in *error when asked for. Transparency is the caller's to flatten first.
std::optional<QByteArray> encodeJpeg(const QImage& image, int quality, QString* error = nullptr);

} // namespace Platform
