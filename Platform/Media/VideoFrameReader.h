#pragma once

#include "Platform/Media/FFmpeg.h"
#include "Platform/Media/FrameScaler.h"
#include "Platform/Media/MediaInput.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

namespace Platform::Media {

// Single frames of the best video stream of a file (cover art does not count as video). Opening
// reads only the container; the decoder is opened, and frames decoded, when a frame is asked for.
class VideoFrameReader {
public:
    // Throws Platform::Error when the file cannot be opened or has no video
    // ("<file name> has no video track").
    explicit VideoFrameReader(const QString& path);
    ~VideoFrameReader();
    VideoFrameReader(const VideoFrameReader&) = delete;
    VideoFrameReader& operator=(const VideoFrameReader&) = delete;

    // The video stream's own length, else the container's; 0 when unknown.
    double durationSeconds() const;
    // Degrees (0, 90, 180 or 270) to turn a decoded frame clockwise so that it stands upright,
    // from the stream's display matrix.
    int rotationDegrees() const { return m_rotation; }
    // The upright size at which the video is meant to be shown (pixel aspect and rotation applied).
    QSize displaySize() const;

    // The decoded frame shown at `seconds` from the start: the last frame that starts at or
    // before that time. None when the time lies past the end of the video or the file holds no
    // decodable frame there. Throws Platform::Error when decoding fails.
    std::optional<FramePtr> frameAt(double seconds);

    // frameAt() as an upright RGB image that fits within `bounds` (never enlarged), with the
    // pixel aspect ratio honoured. An empty `bounds` keeps the display size.
    std::optional<QImage> imageAt(double seconds, QSize bounds = {});

private:
    // Pixel aspect applied, rotation not; of the frame when given, else of the stream.
    QSize storedDisplaySize(const AVFrame* frame) const;
    void openDecoderOnce();

    MediaInput m_input;
    int m_streamIndex = -1;
    int m_rotation = 0;
    CodecContextPtr m_decoder;
    FrameScaler m_scaler;
};

} // namespace Platform::Media
