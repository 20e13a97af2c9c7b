#pragma once

#include "SnipwiseKit/TimeRange.h"

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QSize>
#include <QString>

namespace TestSupport {

// Copies a media file's streams into `output` (container from its extension) and marks the
// video stream with a display matrix that rotates it by `degrees` (counter-clockwise, as
// FFmpeg counts). The ffmpeg command line of Debian 12 cannot set a rotation itself.
// Returns false when the copy fails.
bool makeRotatedCopy(const QString& input, const QString& output, double degrees);

// An H.264 test picture (64×48 unless `size` says otherwise, 25 pictures a second) of `seconds`
// whose key frames lie exactly `keyInterval` pictures apart, as a cut must resume on them; with
// `withTone`, a 440 Hz AAC tone beside it; `x264Settings` ("open-gop=1", "intra-refresh=1", …) go
// to the encoder. Returns ffmpeg's error text, empty when the file was made.
QString makeVideoWithKeyFrames(const QString& path, int seconds, int keyInterval, bool withTone,
                               const QString& x264Settings = {}, QSize size = {64, 48});

// A PNG picture of one colour.
QByteArray pngOfColour(QSize size, QColor colour);
// A JPEG picture of one colour.
QByteArray jpegOfColour(QSize size, QColor colour);

// A decoded picture of a file's first video stream: when it is shown, in seconds, and ffmpeg's
// MD5 of it.
struct DecodedPicture {
    double time = 0;
    QByteArray hash;
};
// Every picture ffmpeg decodes from the file's first video stream, in the order shown.
QList<DecodedPicture> decodedPictureHashes(const QString& path);

// The source time a copy shows at a time of its own, given the stretches of the source it left out.
double sourceTimeAfterCuts(double copyTime, const Snipwise::TimeRanges& removed);
// Every picture the copy shows is the very picture the source shows at that time (by ffmpeg's MD5
// of each decoded picture), the copy being the source without the removed stretches.
void expectTheSourcesPictures(const QList<DecodedPicture>& source, const QString& copy,
                              const Snipwise::TimeRanges& removed);

// Overwrites the second half of the first picture at or after `after` seconds that a decoder can
// start on (a key frame or a recovery point) with noise, as a damaged copy of a recording holds.
void damageThePictureAVideoResumesOnAfter(const QString& path, double after);

} // namespace TestSupport
