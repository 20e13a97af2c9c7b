#pragma once

#include "SnipwiseKit/TimeRange.h"

#include "Platform/WindowedFile.h"

#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Cuts MPEG audio Layer III files by copying whole frames: the frames whose middle lies in a
// kept range are kept, with the leading ID3v2 tag rebuilt for the shorter timeline. The frame
// before each join carries the bytes that the frames after it take their sound data from (see
// MP3BitReservoir.h), so no frame decodes another's data.
namespace Snipwise::MediaExporter {

// Kept small: an hour of audio has some 140,000 frames, and much of a cut's time goes into first
// touching the memory of their list.
struct MP3Frame {
    qint64 offset = 0;     // of the 4-byte header
    qint32 sampleRate = 0; // Hz
    qint16 length = 0;     // of the whole frame, header included (at most 1441 bytes)
    qint16 samples = 0;    // per channel: 1152 or 576
    // On an info frame whose encoder states them (its gapless fields): the samples the encoder
    // put before the sound and after it, 0 to 4095 each. -1 on every other frame.
    qint16 encoderDelay = -1;
    qint16 encoderPadding = -1;
    // In a stream whose info frame states gapless fields: the checksum of the stream's frames
    // up to this one, this one included (what the info frame of a copy states of its audio).
    quint16 checksumThrough = 0;
    bool isInfoHeader = false; // carries a "Xing", "Info" or "VBRI" tag

    double duration() const { return double(samples) / double(sampleRate); }
};
static_assert(sizeof(MP3Frame) == 24);

// Bytes of an ID3v2 tag at the start of the data, header included; none without a tag.
std::optional<qint64> id3TagSize(std::span<const std::uint8_t> bytes);

// The frames of the stream, in file order. The scan locks on only where two valid headers
// follow each other, so stray sync patterns in other data are not taken for audio.
std::vector<MP3Frame> scanMP3Frames(std::span<const std::uint8_t> bytes);
// The same, read from the file through its window.
std::vector<MP3Frame> scanMP3Frames(Platform::WindowedFile& file);

// Seconds of sound the frames play, as decoders play them: without the info frame that leads
// the stream, and without the encoder's delay and padding (and the decoder's own delay) where
// that frame states them. Times in a file are counted on this timeline.
double mp3Duration(const std::vector<MP3Frame>& frames);

// The message of the export error for an output that names the input itself.
inline QString sameFileMessage()
{
    return QStringLiteral("The output file must be different from the input file.");
}

// Writes the cut copy of input to output (through a temporary sibling renamed into place).
void exportMP3(const QString& inputPath, const QString& outputPath, const TimeRanges& keptRanges);
// The same over an input already open and scanned.
void exportMP3(Platform::WindowedFile& input, const std::vector<MP3Frame>& frames, const QString& outputPath,
               const TimeRanges& keptRanges);

} // namespace Snipwise::MediaExporter
