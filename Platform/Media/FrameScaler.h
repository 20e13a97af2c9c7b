#pragma once

#include "Platform/Media/FFmpeg.h"

#include <QImage>
#include <QSize>

namespace Platform::Media {

// Turns decoded video frames into RGB images of a chosen size. The scaling context is kept
// between calls and rebuilt only when the source or the target changes, so one scaler can
// serve a whole run of frames.
class FrameScaler {
public:
    FrameScaler();

    // The frame as an RGB image of `size` (the frame's own size when `size` is empty), with the
    // frame's colour matrix and range honoured. Throws Platform::Error when the frame's pixel
    // format cannot be converted.
    QImage toImage(const AVFrame* frame, QSize size = {});

private:
    SwsPtr m_context;
    FramePtr m_rgb;
};

// The largest size with the aspect ratio of `source` that fits within `bounds`; never larger
// than `source` itself and never smaller than 1 x 1.
QSize fittedSize(QSize source, QSize bounds);

} // namespace Platform::Media
