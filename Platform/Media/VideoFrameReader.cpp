#include "Platform/Media/VideoFrameReader.h"

#include "Platform/Error.h"
#include "Platform/Media/MediaProbe.h"

#include <QFileInfo>
#include <QTransform>

#include <cmath>

namespace Platform::Media {

namespace {
// Clockwise quarter turns that make the stored picture upright; the display matrix holds the
// counter-clockwise angle.
int uprightRotation(const AVStream* stream)
{
    const auto* matrix =
        reinterpret_cast<const int32_t*>(av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!matrix) {
        return 0;
    }
    const double counterClockwise = av_display_rotation_get(matrix);
    if (!std::isfinite(counterClockwise)) {
        return 0;
    }
    const long quarterTurns = std::lround(-counterClockwise / 90.0);
    return int(((quarterTurns % 4) + 4) % 4) * 90;
}

int64_t bestTimestamp(const AVFrame* frame)
{
    return frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
}
} // namespace

VideoFrameReader::VideoFrameReader(const QString& path) : m_input(MediaInput::open(path))
{
    m_streamIndex = m_input.bestStream(AVMEDIA_TYPE_VIDEO);
    if (m_streamIndex < 0 || isTextDrawnAsVideo(m_input.context()->streams[m_streamIndex])) {
        throw waveloreError(QStringLiteral("%1 has no video track").arg(QFileInfo(path).fileName()));
    }
    AVFormatContext* context = m_input.context();
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        context->streams[i]->discard = int(i) == m_streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    m_rotation = uprightRotation(context->streams[m_streamIndex]);
}

VideoFrameReader::~VideoFrameReader() = default;

double VideoFrameReader::durationSeconds() const
{
    const AVStream* stream = m_input.context()->streams[m_streamIndex];
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        return double(stream->duration) * av_q2d(stream->time_base);
    }
    return m_input.durationSeconds();
}

QSize VideoFrameReader::storedDisplaySize(const AVFrame* frame) const
{
    AVFormatContext* context = m_input.context();
    AVStream* stream = context->streams[m_streamIndex];
    const int width = frame ? frame->width : stream->codecpar->width;
    const int height = frame ? frame->height : stream->codecpar->height;
    const AVRational aspect = av_guess_sample_aspect_ratio(context, stream, const_cast<AVFrame*>(frame));
    if (aspect.num > 0 && aspect.den > 0 && aspect.num != aspect.den) {
        return QSize(std::max(1, int(std::lround(width * av_q2d(aspect)))), height);
    }
    return QSize(width, height);
}

QSize VideoFrameReader::displaySize() const
{
    const QSize stored = storedDisplaySize(nullptr);
    return m_rotation % 180 == 0 ? stored : stored.transposed();
}

void VideoFrameReader::openDecoderOnce()
{
    if (!m_decoder) {
        m_decoder = openDecoder(m_input.context()->streams[m_streamIndex]);
    }
}

std::optional<FramePtr> VideoFrameReader::frameAt(double seconds)
{
    const double length = durationSeconds();
    if (length > 0 && seconds > length) {
        return std::nullopt;
    }
    openDecoderOnce();
    AVFormatContext* context = m_input.context();
    const AVStream* stream = context->streams[m_streamIndex];
    const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    const int64_t target = start + int64_t(std::llround(std::max(0.0, seconds) / av_q2d(stream->time_base)));

    // Seeking lands on the key frame at or before the target; when the file cannot seek,
    // decoding simply goes on from where the reader stands. Either way the decoder starts
    // afresh (an earlier call may have drained it).
    av_seek_frame(context, m_streamIndex, target, AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(m_decoder.get());

    FramePtr shown;
    FramePtr decoded = makeFrame();
    PacketPtr packet = makePacket();
    bool draining = false;
    while (true) {
        if (!draining) {
            const int read = av_read_frame(context, packet.get());
            if (read == AVERROR_EOF) {
                draining = true;
                avcodec_send_packet(m_decoder.get(), nullptr);
            } else if (read < 0) {
                throw waveloreError(QStringLiteral("Could not read %1: %2").arg(m_input.path(), errorString(read)));
            } else if (packet->stream_index != m_streamIndex) {
                av_packet_unref(packet.get());
                continue;
            } else {
                const int sent = avcodec_send_packet(m_decoder.get(), packet.get());
                av_packet_unref(packet.get());
                // A damaged packet is skipped like a player would; the next key frame recovers.
                if (sent < 0 && sent != AVERROR(EAGAIN)) {
                    continue;
                }
            }
        }
        while (true) {
            const int received = avcodec_receive_frame(m_decoder.get(), decoded.get());
            if (received == AVERROR(EAGAIN)) {
                break;
            }
            if (received == AVERROR_EOF) {
                // Past the last frame: the last one is still on screen at the target time.
                return shown ? std::optional<FramePtr>(std::move(shown)) : std::nullopt;
            }
            if (received < 0) {
                // Damaged data decodes to nothing; keep looking while there is input left.
                if (draining) {
                    return shown ? std::optional<FramePtr>(std::move(shown)) : std::nullopt;
                }
                break;
            }
            const int64_t timestamp = bestTimestamp(decoded.get());
            if (timestamp != AV_NOPTS_VALUE && timestamp > target) {
                // The first frame after the target: the previous one is the one shown, unless
                // the seek landed after the target and nothing came before.
                if (shown) {
                    return shown;
                }
                return decoded;
            }
            shown = std::move(decoded);
            decoded = makeFrame();
        }
    }
}

std::optional<QImage> VideoFrameReader::imageAt(double seconds, QSize bounds)
{
    std::optional<FramePtr> frame = frameAt(seconds);
    if (!frame) {
        return std::nullopt;
    }
    // The decoded frame's own size counts: a stream may change its size midway.
    const QSize stored = storedDisplaySize(frame->get());
    const QSize upright = m_rotation % 180 == 0 ? stored : stored.transposed();
    const QSize fitted = bounds.isEmpty() ? upright : fittedSize(upright, bounds);
    const QSize scaled = m_rotation % 180 == 0 ? fitted : fitted.transposed();
    QImage image = m_scaler.toImage(frame->get(), scaled);
    if (m_rotation != 0) {
        image = image.transformed(QTransform().rotate(m_rotation));
    }
    return image;
}

} // namespace Platform::Media
