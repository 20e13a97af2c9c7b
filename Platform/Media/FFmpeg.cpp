/*
 * Creates FFmpeg objects under owning pointers and turns FFmpeg's error codes into the program's
 * errors. Allocation failures become std::bad_alloc, so callers need no null check, while other
 * failures carry a readable message.
 */
#include "Platform/Media/FFmpeg.h"

#include "Platform/Error.h"
#include "Platform/WriteFailure.h"

#include <new>

namespace Platform::Media {

namespace {
// FFmpeg's informational chatter ("moving the moov atom…") is noise in a desktop program's
// output; real failures come back to us as error codes.
const bool quietLog = [] {
    // Runs during static initialisation, as the initialiser of a constant that exists for this
    // side effect.
    av_log_set_level(AV_LOG_ERROR);
    return true;
}();
} // namespace

FramePtr makeFrame()
{
    FramePtr frame(av_frame_alloc());
    if (!frame) {
        throw std::bad_alloc();
    }
    return frame;
}

PacketPtr makePacket()
{
    PacketPtr packet(av_packet_alloc());
    if (!packet) {
        throw std::bad_alloc();
    }
    return packet;
}

QString errorString(int code)
{
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buffer, sizeof buffer);
    return QString::fromUtf8(buffer);
}

Error outputError(int code, const QString& message)
{
    // AVUNERROR turns FFmpeg's negative code back into the positive system error number, so
    // AVERROR(ENOSPC) is tested as ENOSPC. Codes of zero or above skip the test.
    if (code < 0 && isWriteFailure(AVUNERROR(code))) {
        return writeError(AVUNERROR(code), message);
    }
    return waveloreError(message);
}

CodecContextPtr openDecoder(const AVStream* stream)
{
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) {
        throw waveloreError(QStringLiteral("No decoder for %1").arg(QString::fromUtf8(avcodec_get_name(stream->codecpar->codec_id))));
    }
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) {
        throw std::bad_alloc();
    }
    int result = avcodec_parameters_to_context(context.get(), stream->codecpar);
    if (result >= 0) {
        // Gives the decoder the unit of the packets' timestamps; it must be set before
        // avcodec_open2.
        context->pkt_timebase = stream->time_base;
        result = avcodec_open2(context.get(), codec, nullptr);
    }
    if (result < 0) {
        throw waveloreError(QStringLiteral("Could not open the %1 decoder: %2")
                                .arg(QString::fromUtf8(codec->name), errorString(result)));
    }
    return context;
}

} // namespace Platform::Media
