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

// An H.264 test picture (64×48, 25 pictures a second) of `seconds` whose key frames lie exactly
// `keyInterval` pictures apart, as a cut must resume on them; with `withTone`, a 440 Hz AAC tone
// beside it; `x264Settings` ("open-gop=1", "intra-refresh=1", …) go to the encoder. Returns
// ffmpeg's error text, empty when the file was made.
QString makeVideoWithKeyFrames(const QString& path, int seconds, int keyInterval, bool withTone,
                               const QString& x264Settings = {});

// A PNG picture of one colour.
QByteArray pngOfColour(QSize size, QColor colour);

} // namespace TestSupport
