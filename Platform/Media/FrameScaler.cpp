/*
 * Converts decoded video frames to RGB images and works out sizes that fit given bounds. A frame
 * passes through a cached scaling context into a reused RGB frame, then is copied into a QImage of
 * its own. Because context and RGB frame are shared between calls, one scaler must not be used by
 * two threads at once.
 */
#include "Platform/Media/FrameScaler.h"

#include "Platform/Error.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Platform::Media {

namespace {
// Greyscale formats fail the component count, so they skip the colour matrix setup in toImage.
bool isYuv(AVPixelFormat format)
{
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    return descriptor && !(descriptor->flags & AV_PIX_FMT_FLAG_RGB) && descriptor->nb_components >= 3;
}

// Formats that FFmpeg marks as full range by their name rather than by the frame's range field.
bool isFullRangeByFormat(AVPixelFormat format)
{
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
        return true;
    default:
        return false;
    }
}
} // namespace

FrameScaler::FrameScaler() : m_rgb(makeFrame()) {}

QImage FrameScaler::toImage(const AVFrame* frame, QSize size)
{
    if (size.isEmpty()) {
        size = QSize(frame->width, frame->height);
    }
    const auto sourceFormat = AVPixelFormat(frame->format);
    // sws_getCachedContext either returns the old context or frees it and makes another. Ownership
    // is therefore released first; keeping it would free the old context twice.
    SwsContext* context = sws_getCachedContext(m_context.release(), frame->width, frame->height, sourceFormat,
                                               size.width(), size.height(), AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr,
                                               nullptr, nullptr);
    m_context.reset(context);
    if (!context) {
        const char* name = av_get_pix_fmt_name(sourceFormat);
        throw waveloreError(QStringLiteral("Could not convert video frames of pixel format %1")
                                .arg(QString::fromUtf8(name ? name : "unknown")));
    }
    // Repeated on each call, because the cached context is matched by size and format, not by
    // colour matrix or range. Limited-range luma of 16 to 235 is spread over 0 to 255; the closing
    // values are neutral brightness, contrast and saturation, where 1 << 16 stands for 1.0.
    if (isYuv(sourceFormat)) {
        const bool fullRange = frame->color_range == AVCOL_RANGE_JPEG || isFullRangeByFormat(sourceFormat);
        sws_setColorspaceDetails(context, sws_getCoefficients(frame->colorspace), fullRange ? 1 : 0,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    }

    // The missing-data test covers the first call and one after a failed allocation. Unreferencing
    // also resets the frame's fields, so format and size are set again before the buffer is
    // requested.
    if (m_rgb->width != size.width() || m_rgb->height != size.height() || !m_rgb->data[0]) {
        av_frame_unref(m_rgb.get());
        m_rgb->format = AV_PIX_FMT_RGB24;
        m_rgb->width = size.width();
        m_rgb->height = size.height();
        const int result = av_frame_get_buffer(m_rgb.get(), 0);
        if (result < 0) {
            throw waveloreError(QStringLiteral("Could not allocate a video frame: %1").arg(errorString(result)));
        }
    }
    sws_scale(context, frame->data, frame->linesize, 0, frame->height, m_rgb->data, m_rgb->linesize);

    // Copied row by row: the scaler wants its own aligned rows, QImage keeps another stride.
    QImage image(size, QImage::Format_RGB888);
    if (image.isNull()) {
        throw std::bad_alloc();
    }
    // Counts pixel bytes without padding: a width of 101 gives 303 bytes, while the QImage row
    // takes 304.
    const size_t rowBytes = size_t(size.width()) * 3;
    for (int y = 0; y < size.height(); ++y) {
        std::memcpy(image.scanLine(y), m_rgb->data[0] + ptrdiff_t(y) * m_rgb->linesize[0], rowBytes);
    }
    return image;
}

QSize fittedSize(QSize source, QSize bounds)
{
    if (source.isEmpty()) {
        return QSize(1, 1);
    }
    // The 1.0 prevents enlarging. For 1920 x 1080 within 640 x 640 the smallest factor is 1/3,
    // giving 640 x 360; a side that rounds to 0 is raised to 1.
    const double scale = std::min({1.0, double(bounds.width()) / source.width(), double(bounds.height()) / source.height()});
    return QSize(std::max(1, int(std::lround(source.width() * scale))),
                 std::max(1, int(std::lround(source.height() * scale))));
}

} // namespace Platform::Media
