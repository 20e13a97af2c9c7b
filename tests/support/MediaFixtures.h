#pragma once

#include <QByteArray>
#include <QColor>
#include <QSize>
#include <QString>

namespace TestSupport {

// Copies a media file's streams into `output` (container from its extension) and marks the
// video stream with a display matrix that rotates it by `degrees` (counter-clockwise, as
// FFmpeg counts). The ffmpeg command line of Debian 12 cannot set a rotation itself.
// Returns false when the copy fails.
bool makeRotatedCopy(const QString& input, const QString& output, double degrees);

// A PNG picture of one colour.
QByteArray pngOfColour(QSize size, QColor colour);

} // namespace TestSupport
