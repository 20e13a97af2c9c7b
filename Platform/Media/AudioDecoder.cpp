/*
 * Turns the chosen audio stream of a media file into interleaved PCM and hands it to a caller's
 * sink in chunks. The constructor settles stream, decoder and output format; decodeAll then reads
 * packets, drains the decoder after each and passes the frames through the resampler. Silence for
 * a late start goes out ahead of the first decoded frame. One running count of delivered frames
 * gives each chunk its position and enforces the time limit, so silence and sound both add to it.
 * At the end the decoder is emptied before the resampler, which keeps the tail complete and in
 * order.
 */
#include "Platform/Media/AudioDecoder.h"

#include "Platform/Error.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace Platform::Media {

namespace {
// Both results are packed formats, with the channels interleaved in one plane. That is why deliver
// can give swr_convert a single output pointer.
AVSampleFormat avFormat(SampleType type)
{
    return type == SampleType::Float32 ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16;
}
} // namespace

Resampler::Resampler(int outputChannels, AVSampleFormat outputFormat, int outputRate)
    : m_outputFormat(outputFormat), m_outputRate(outputRate)
{
    av_channel_layout_default(&m_outputLayout, outputChannels);
}

Resampler::~Resampler()
{
    av_channel_layout_uninit(&m_outputLayout);
    av_channel_layout_uninit(&m_inputLayout);
}

// Compares with the input as last given to setInput. An empty converter, before the first setInput
// or after a failed one, also counts as needing input.
bool Resampler::needsInput(const AVFrame* frame) const
{
    return !m_context || frame->format != m_inputFormat || frame->sample_rate != m_inputRate ||
           av_channel_layout_compare(&frame->ch_layout, &m_inputLayout) != 0;
}

int Resampler::setInput(const AVChannelLayout& layout, int sampleFormat, int sampleRate)
{
    // The layout is remembered as it came, not as the substitute made below. Otherwise frames with
    // an unspecified order would differ from the stored layout each time, and the converter would
    // be remade for every frame.
    av_channel_layout_uninit(&m_inputLayout);
    av_channel_layout_copy(&m_inputLayout, &layout);
    m_inputFormat = sampleFormat;
    m_inputRate = sampleRate;

    // A layout without channel order is read as the usual one for its channel count.
    AVChannelLayout inputLayout;
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC || layout.nb_channels == 0) {
        av_channel_layout_default(&inputLayout, std::max(1, layout.nb_channels));
    } else {
        av_channel_layout_copy(&inputLayout, &layout);
    }
    SwrContext* raw = nullptr;
    int result = swr_alloc_set_opts2(&raw, &m_outputLayout, m_outputFormat, m_outputRate, &inputLayout,
                                     AVSampleFormat(sampleFormat), sampleRate, 0, nullptr);
    av_channel_layout_uninit(&inputLayout);
    // This frees the previous converter along with any samples it still holds, so deliver flushes
    // it before a switch.
    m_context.reset(raw);
    // Float output is never clipped by the resampler itself, so a downmix that adds the centre
    // and surround channels onto the front ones (5.1 to stereo) would peak far above full scale
    // and clip in the encoder. Scaling the matrix so that no output channel can exceed full
    // scale keeps loud passages intact; it leaves plain copies and mono to stereo unchanged.
    if (result >= 0 && layout.nb_channels > m_outputLayout.nb_channels) {
        result = av_opt_set_double(m_context.get(), "rematrix_maxval", 1.0, 0);
    }
    // Options such as the matrix limit must be in place before swr_init, which builds the mixing
    // matrix from them.
    if (result >= 0) {
        result = swr_init(m_context.get());
    }
    // A half-made converter is dropped, so needsInput keeps returning true until a later setInput
    // succeeds.
    if (result < 0) {
        m_context.reset();
    }
    return result;
}

AudioDecoder::AudioDecoder(const QString& path, AudioFormat format) : m_input(MediaInput::open(path))
{
    AVFormatContext* context = m_input.context();
    m_streamIndex = m_input.bestStream(AVMEDIA_TYPE_AUDIO);
    if (m_streamIndex < 0) {
        throw waveloreError(QStringLiteral("%1 has no audio track").arg(QFileInfo(path).fileName()));
    }
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        context->streams[i]->discard = int(i) == m_streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    const AVStream* stream = context->streams[m_streamIndex];
    m_decoder = openDecoder(stream);

    m_source.sampleRate = m_decoder->sample_rate;
    m_source.channels = std::max(1, m_decoder->ch_layout.nb_channels);
    m_source.durationSeconds = m_input.durationSeconds();
    m_source.codecName = QString::fromUtf8(avcodec_get_name(stream->codecpar->codec_id));
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* other = context->streams[i];
        if (other->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(other->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            m_source.besidePicture = true;
        }
    }

    // Zeros in the request are resolved before the resampler is made, because its output side is
    // fixed for life. With 0 channels asked for, a 6-channel source gives min(6, 2) = 2 and a mono
    // one stays at 1; an explicit count is kept as it is.
    m_output = format;
    if (m_output.sampleRate <= 0) {
        m_output.sampleRate = m_source.sampleRate;
    }
    if (m_output.channels <= 0) {
        m_output.channels = std::min(m_source.channels, 2);
    }
    m_resampler = std::make_unique<Resampler>(m_output.channels, avFormat(m_output.sampleType), m_output.sampleRate);
    // Starts from what the decoder declares. Frames that turn out different make deliver set the
    // input again.
    setResamplerInput(m_decoder->ch_layout, m_decoder->sample_fmt, m_decoder->sample_rate);
}

AudioDecoder::~AudioDecoder() = default;

void AudioDecoder::setResamplerInput(const AVChannelLayout& layout, int sampleFormat, int sampleRate)
{
    const int result = m_resampler->setInput(layout, sampleFormat, sampleRate);
    if (result < 0) {
        throw waveloreError(QStringLiteral("Could not resample the audio of %1: %2")
                                .arg(QFileInfo(m_input.path()).fileName(), errorString(result)));
    }
}

// Converts one frame and passes the result on; a null frame flushes what the resampler holds.
// Since needsInput is skipped for null, the call to itself goes one level deep.
void AudioDecoder::deliver(const AVFrame* frame, const Sink& sink)
{
    if (frame && m_resampler->needsInput(frame)) {
        // The stream switched layout or rate: what the old converter holds goes out first.
        deliver(nullptr, sink);
        setResamplerInput(frame->ch_layout, frame->format, frame->sample_rate);
    }
    const int bytesPerSample = av_get_bytes_per_sample(avFormat(m_output.sampleType)) * m_output.channels;
    const int inputSamples = frame ? frame->nb_samples : 0;
    // An upper bound that includes samples buffered from earlier calls, so the amount really
    // written is known only from swr_convert's result.
    const int capacity = swr_get_out_samples(m_resampler->get(), inputSamples);
    if (capacity <= 0) {
        return;
    }
    m_buffer.resize(size_t(capacity) * bytesPerSample);
    uint8_t* out = m_buffer.data();
    const int converted = swr_convert(m_resampler->get(), &out, capacity,
                                      frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr, inputSamples);
    if (converted < 0) {
        throw waveloreError(QStringLiteral("Could not resample the audio of %1: %2")
                                .arg(QFileInfo(m_input.path()).fileName(), errorString(converted)));
    }
    int frames = converted;
    // Cuts the chunk that crosses the limit: with a limit of 48000 and 47500 delivered, 1024
    // converted frames shrink to 500. Once the limit is reached nothing is left and the sink is
    // not called.
    if (m_frameLimit >= 0) {
        frames = int(std::min<int64_t>(frames, m_frameLimit - m_deliveredFrames));
    }
    if (frames <= 0) {
        return;
    }
    // Taken before the count grows, so it marks the chunk's start: 96000 frames delivered at 48000
    // Hz give 2.0 seconds.
    const double position = double(m_deliveredFrames) / m_output.sampleRate;
    m_deliveredFrames += frames;
    // The data lies in m_buffer, which the next conversion overwrites, so a sink that needs it
    // later must copy it.
    sink(m_buffer.data(), frames, position);
}

// Measures how long after the file's start the first frame begins and sends that much silence.
// Without a usable timestamp on either side nothing is sent.
void AudioDecoder::deliverLeadingSilence(const AVFrame& first, const Sink& sink)
{
    const AVFormatContext* context = m_input.context();
    const AVStream* stream = context->streams[m_streamIndex];
    const int64_t begins = first.best_effort_timestamp != AV_NOPTS_VALUE ? first.best_effort_timestamp : first.pts;
    if (begins == AV_NOPTS_VALUE || context->start_time == AV_NOPTS_VALUE) {
        return;
    }
    // The two times use different units, the stream's time base and AV_TIME_BASE, so both become
    // seconds first. A stamp of 45000 at 1/90000 in a file starting at 0 gives a lead of 0.5 s, or
    // 24000 frames at 48000 Hz.
    double lead = double(begins) * av_q2d(stream->time_base) - double(context->start_time) / AV_TIME_BASE;
    // A start stamped beyond the file's end is a broken stamp, not a pause before the sound.
    const double fileSeconds = m_input.durationSeconds();
    if (!std::isfinite(lead) || lead <= 0 || (std::isfinite(fileSeconds) && fileSeconds > 0 && lead >= fileSeconds)) {
        return;
    }
    int64_t silent = std::llround(lead * m_output.sampleRate);
    if (m_frameLimit >= 0) {
        // Silence uses up the limit like sound does, so a long lead may leave no room for any
        // sound.
        silent = std::min(silent, m_frameLimit - m_deliveredFrames);
    }
    const int bytesPerSample = av_get_bytes_per_sample(avFormat(m_output.sampleType)) * m_output.channels;
    constexpr int kChunk = 4096;
    // All bits zero is silence in both sample types.
    const std::vector<uint8_t> zeros(size_t(kChunk) * bytesPerSample, 0);
    // Sent in pieces so that a long lead needs no large buffer: 24000 frames go out as five chunks
    // of 4096 and one of 3520.
    while (silent > 0) {
        const int frames = int(std::min<int64_t>(silent, kChunk));
        const double position = double(m_deliveredFrames) / m_output.sampleRate;
        m_deliveredFrames += frames;
        silent -= frames;
        sink(zeros.data(), frames, position);
    }
}

void AudioDecoder::decodeAll(const Sink& sink, const CancellationToken* token, std::optional<double> maxSeconds)
{
    // -1 means no limit. A negative maxSeconds becomes 0, which ends the loop before the first
    // read; 2.5 s at 16000 Hz gives 40000 frames.
    m_frameLimit = maxSeconds ? int64_t(std::llround(std::max(0.0, *maxSeconds) * m_output.sampleRate)) : -1;
    m_leadPending = m_output.fromFileStart;
    auto packet = makePacket();
    auto frame = makeFrame();
    const auto limitReached = [this] { return m_frameLimit >= 0 && m_deliveredFrames >= m_frameLimit; };
    const auto drainDecoder = [&] {
        for (;;) {
            const int received = avcodec_receive_frame(m_decoder.get(), frame.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
                return;
            }
            if (received < 0) {
                // A damaged frame is skipped, as players do; the rest of the file still counts.
                return;
            }
            // The flag is cleared as it is read, so the lead is considered once, at the first
            // decoded frame, before any sound is delivered.
            if (std::exchange(m_leadPending, false)) {
                deliverLeadingSilence(*frame, sink);
            }
            deliver(frame.get(), sink);
            av_frame_unref(frame.get());
        }
    };
    for (;;) {
        // Cancellation and the limit are checked once per packet, so a running sink call is not
        // interrupted.
        if (token && token->isCancelled()) {
            throw Error::cancelled();
        }
        // Returning here skips the flushing below, whose samples would all lie past the limit.
        if (limitReached()) {
            return;
        }
        const int read = av_read_frame(m_input.context(), packet.get());
        if (read == AVERROR_EOF) {
            break;
        }
        if (read < 0) {
            throw waveloreError(QStringLiteral("Could not read %1: %2").arg(QFileInfo(m_input.path()).fileName(), errorString(read)));
        }
        if (packet->stream_index == m_streamIndex) {
            // Invalid data in one packet is skipped rather than failing the whole file.
            if (avcodec_send_packet(m_decoder.get(), packet.get()) >= 0) {
                // A packet may yield no frame or several. Taking them all now leaves the decoder
                // ready to accept the next packet.
                drainDecoder();
            }
        }
        av_packet_unref(packet.get());
    }
    // A null packet tells the decoder that input has ended, so it releases the frames it was
    // holding back.
    avcodec_send_packet(m_decoder.get(), nullptr);
    drainDecoder();
    // Flush what the resampler still holds.
    if (!limitReached()) {
        deliver(nullptr, sink);
    }
}

} // namespace Platform::Media
