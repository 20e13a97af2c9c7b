/*
 * Converts a file's best video and audio streams to H.264 and AAC in an MP4. A Job gives each
 * chosen stream a Lane, which holds its decoder, converter, encoder and output stream. run() reads
 * packets and hands each to its lane's decoder; decoded frames are scaled or resampled, encoded
 * and written interleaved, with audio passing through a FIFO that cuts it into the encoder's frame
 * size. At the end the decoders, the FIFO and the encoders are emptied in that order before the
 * trailer is written. Failures throw, and transcodeToMp4() removes the output if it had been
 * opened.
 */
#include "Platform/Media/Transcoder.h"

#include "Platform/Error.h"
#include "Platform/Media/AudioDecoder.h"
#include "Platform/Media/FFmpeg.h"
#include "Platform/Media/MediaInput.h"

extern "C" {
#include <libavutil/audio_fifo.h>
}

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace Platform::Media {

namespace {

struct AudioFifoDeleter {
    void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};

// A code of 0 stands for a failure with no FFmpeg reason, and the text then ends without one in
// brackets.
[[noreturn]] void fail(const QString& outputPath, const QString& what, int code = 0)
{
    QString text = QStringLiteral("Could not convert to %1: %2").arg(QFileInfo(outputPath).fileName(), what);
    if (code < 0) {
        text += QStringLiteral(" (%1)").arg(errorString(code));
    }
    throw outputError(code, text);
}

// Only negative results fail, so calls that return a count, such as swr_convert(), can be checked
// too.
void check(int result, const QString& outputPath, const QString& what)
{
    if (result < 0) {
        fail(outputPath, what, result);
    }
}

// One encoded output stream fed by one decoded input stream.
struct Lane {
    int inputIndex = -1;
    AVStream* inputStream = nullptr;
    CodecContextPtr decoder;
    CodecContextPtr encoder;
    AVStream* outputStream = nullptr;
    // Used by the video lane only; the resampler, the FIFO and the two fields after them serve
    // audio only.
    SwsPtr scaler;
    std::unique_ptr<Resampler> resampler;
    std::unique_ptr<AVAudioFifo, AudioFifoDeleter> fifo;
    // Start of the next chunk for the encoder, counted in samples at the encoder's rate.
    int64_t nextAudioPts = 0;
    bool audioStarted = false;
};

class Job {
public:
    // Opening the source happens here, so an unreadable one throws before anything is done about
    // the output.
    Job(const QString& source, const QString& output, const CancellationToken* token)
        : m_input(MediaInput::open(source)), m_outputPath(output), m_token(token)
    {
    }

    void run()
    {
        const QByteArray encoded = QFile::encodeName(m_outputPath);
        AVFormatContext* raw = nullptr;
        // The format is named outright, so the output path's extension has no say in it.
        check(avformat_alloc_output_context2(&raw, nullptr, "mp4", encoded.constData()), m_outputPath,
              QStringLiteral("no MPEG-4 muxer"));
        m_output.reset(raw);

        const int videoIndex = m_input.bestStream(AVMEDIA_TYPE_VIDEO);
        const int audioIndex = m_input.bestStream(AVMEDIA_TYPE_AUDIO);
        if (videoIndex < 0 && audioIndex < 0) {
            fail(m_outputPath, QStringLiteral("the file has no audio or video"));
        }
        // Both lanes must be set up before the header is written, because the header describes all
        // streams. Video, when present, becomes the first stream.
        if (videoIndex >= 0) {
            m_video = std::make_unique<Lane>();
            openVideo(*m_video, videoIndex);
        }
        if (audioIndex >= 0) {
            m_audio = std::make_unique<Lane>();
            openAudio(*m_audio, audioIndex);
        }
        AVFormatContext* input = m_input.context();
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            if (int(i) != videoIndex && int(i) != audioIndex) {
                input->streams[i]->discard = AVDISCARD_ALL;
            }
        }

        // Both tracks are timed from the file's own start, which need not be zero (a transport
        // stream's clock starts later); the audio is counted from its first sample.
        m_origin = input->start_time != AV_NOPTS_VALUE ? input->start_time : 0;
        // Opened only after the decoders and encoders have started, so a failure in setting them
        // up leaves an existing file at this path alone.
        check(avio_open(&m_output->pb, encoded.constData(), AVIO_FLAG_WRITE), m_outputPath,
              QStringLiteral("cannot create the file"));
        m_opened = true;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "movflags", "+faststart", 0);
        const int header = avformat_write_header(m_output.get(), &options);
        // Freed before the result is checked, since check() may throw.
        av_dict_free(&options);
        check(header, m_outputPath, QStringLiteral("the container refused the streams"));

        auto packet = makePacket();
        auto frame = makeFrame();
        for (;;) {
            if (m_token && m_token->isCancelled()) {
                throw Error::cancelled();
            }
            const int read = av_read_frame(input, packet.get());
            // Only a regular end of the file leaves the loop; any other read error ends the
            // conversion.
            if (read == AVERROR_EOF) {
                break;
            }
            check(read, m_outputPath, QStringLiteral("reading the source failed"));
            Lane* lane = laneFor(packet->stream_index);
            // A packet that the decoder refuses is passed over instead of ending the job. Taking
            // out the frames after each accepted packet leaves the decoder room for the next one.
            if (lane && avcodec_send_packet(lane->decoder.get(), packet.get()) >= 0) {
                drainDecoder(*lane, frame.get());
            }
            av_packet_unref(packet.get());
        }
        for (Lane* lane : {m_video.get(), m_audio.get()}) {
            if (!lane) {
                continue;
            }
            // A null packet tells the decoder that the input has ended, so it gives out the frames
            // it still holds, such as those kept back for reordering.
            avcodec_send_packet(lane->decoder.get(), nullptr);
            drainDecoder(*lane, frame.get());
            // The last partial chunk has to go in before the null frame below, after which the
            // encoder accepts no more audio.
            if (lane == m_audio.get()) {
                flushAudioFifo(*lane, true);
            }
            sendToEncoder(*lane, nullptr);
        }
        check(av_write_trailer(m_output.get()), m_outputPath, QStringLiteral("finishing the file failed"));
    }

    bool outputOpened() const { return m_opened; }

private:
    // Null for a stream that is not converted, whose packets run() then drops.
    Lane* laneFor(int index)
    {
        if (m_video && m_video->inputIndex == index) {
            return m_video.get();
        }
        if (m_audio && m_audio->inputIndex == index) {
            return m_audio.get();
        }
        return nullptr;
    }

    // The lane's encoder must already be open, because opening it fills in the parameters and
    // codec headers copied here. The time base is a proposal that the muxer may change when it
    // writes the header.
    AVStream* newOutputStream(Lane& lane)
    {
        AVStream* stream = avformat_new_stream(m_output.get(), nullptr);
        if (!stream) {
            fail(m_outputPath, QStringLiteral("out of memory"));
        }
        check(avcodec_parameters_from_context(stream->codecpar, lane.encoder.get()), m_outputPath,
              QStringLiteral("bad encoder parameters"));
        stream->time_base = lane.encoder->time_base;
        return stream;
    }

    void openVideo(Lane& lane, int index)
    {
        lane.inputIndex = index;
        lane.inputStream = m_input.context()->streams[index];
        lane.decoder = openDecoder(lane.inputStream);
        // libx264 is preferred because the preset and crf options below are its own.
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!codec) {
            codec = avcodec_find_encoder(AV_CODEC_ID_H264);
        }
        if (!codec) {
            fail(m_outputPath, QStringLiteral("no H.264 encoder is installed"));
        }
        lane.encoder.reset(avcodec_alloc_context3(codec));
        AVCodecContext* encoder = lane.encoder.get();
        // Even dimensions: yuv420p needs them.
        encoder->width = std::max(2, lane.decoder->width & ~1);
        // Clearing the lowest bit rounds down to an even number, so 1081 becomes 1080; a size of 1
        // would become 0 and is raised to 2.
        encoder->height = std::max(2, lane.decoder->height & ~1);
        encoder->pix_fmt = AV_PIX_FMT_YUV420P;
        encoder->sample_aspect_ratio = lane.decoder->sample_aspect_ratio;
        AVRational rate = av_guess_frame_rate(m_input.context(), lane.inputStream, nullptr);
        // FFmpeg reports 0/1 when it finds no rate, and 30 frames a second then stands in.
        if (rate.num <= 0 || rate.den <= 0) {
            rate = AVRational{30, 1};
        }
        encoder->framerate = rate;
        // Keeping the source's time base carries the timestamps of a variable frame rate over
        // without rounding them to a fixed grid.
        encoder->time_base = lane.inputStream->time_base.num > 0 ? lane.inputStream->time_base : av_inv_q(rate);
        // MP4 keeps the codec headers once in the file instead of in the stream. The flag only
        // works if set before the encoder is opened.
        if (m_output->oformat->flags & AVFMT_GLOBALHEADER) {
            encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        AVDictionary* options = nullptr;
        av_dict_set(&options, "preset", "medium", 0);
        av_dict_set(&options, "crf", "18", 0);
        const int opened = avcodec_open2(encoder, codec, &options);
        av_dict_free(&options);
        check(opened, m_outputPath, QStringLiteral("the H.264 encoder did not start"));
        lane.outputStream = newOutputStream(lane);
        // Keep the rotation and other stream side data.
        for (int i = 0; i < lane.inputStream->nb_side_data; ++i) {
            const AVPacketSideData& data = lane.inputStream->side_data[i];
            // Scaling does not turn the pictures, so a player still needs the source's rotation
            // entry to show them upright.
            if (uint8_t* copy = av_stream_new_side_data(lane.outputStream, data.type, data.size)) {
                memcpy(copy, data.data, data.size);
            }
        }
    }

    void openAudio(Lane& lane, int index)
    {
        lane.inputIndex = index;
        lane.inputStream = m_input.context()->streams[index];
        lane.decoder = openDecoder(lane.inputStream);
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!codec) {
            fail(m_outputPath, QStringLiteral("no AAC encoder is installed"));
        }
        lane.encoder.reset(avcodec_alloc_context3(codec));
        AVCodecContext* encoder = lane.encoder.get();
        static const int aacRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
        // Used when the source's rate is not in the list: 44100 is kept, while 192000 becomes
        // 48000.
        int rate = 48000;
        for (int candidate : aacRates) {
            if (candidate == lane.decoder->sample_rate) {
                rate = candidate;
            }
        }
        encoder->sample_rate = rate;
        encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
        // More than two channels are mixed down to stereo, so 6 gives 2; a count of 0 is raised to
        // 1.
        const int channels = std::clamp(lane.decoder->ch_layout.nb_channels, 1, 2);
        av_channel_layout_default(&encoder->ch_layout, channels);
        encoder->bit_rate = 192000;
        // One tick is one sample, which lets flushAudioFifo() advance the time by the number of
        // samples sent.
        encoder->time_base = AVRational{1, rate};
        if (m_output->oformat->flags & AVFMT_GLOBALHEADER) {
            encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        check(avcodec_open2(encoder, codec, nullptr), m_outputPath, QStringLiteral("the AAC encoder did not start"));
        lane.outputStream = newOutputStream(lane);

        lane.resampler = std::make_unique<Resampler>(channels, encoder->sample_fmt, encoder->sample_rate);
        // Set up from what the decoder announces; encodeAudioFrame() does it again if a frame
        // turns out to differ.
        check(lane.resampler->setInput(lane.decoder->ch_layout, lane.decoder->sample_fmt, lane.decoder->sample_rate),
              m_outputPath, QStringLiteral("cannot resample the audio"));
        // Only a starting size: av_audio_fifo_write() enlarges the FIFO when more arrives.
        lane.fifo.reset(av_audio_fifo_alloc(encoder->sample_fmt, channels, 4096));
    }

    // Takes frames until the decoder wants more input, has ended or reports an error, all of which
    // simply end the loop. The one frame is reused, so it is released after each turn.
    void drainDecoder(Lane& lane, AVFrame* frame)
    {
        while (avcodec_receive_frame(lane.decoder.get(), frame) >= 0) {
            if (&lane == m_video.get()) {
                encodeVideoFrame(lane, frame);
            } else {
                encodeAudioFrame(lane, frame);
            }
            av_frame_unref(frame);
        }
    }

    // Scales a decoded picture to the encoder's fixed size and format. The old scaler is released
    // into sws_getCachedContext(), which either returns it or frees it and makes another, so the
    // lane owns exactly one afterwards.
    void encodeVideoFrame(Lane& lane, const AVFrame* frame)
    {
        AVCodecContext* encoder = lane.encoder.get();
        // Made afresh whenever the decoded picture's size or format changes (adaptive streams
        // switch sizes); a scaler made for other pictures would read past this one.
        lane.scaler.reset(sws_getCachedContext(lane.scaler.release(), frame->width, frame->height,
                                               AVPixelFormat(frame->format), encoder->width, encoder->height,
                                               encoder->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!lane.scaler) {
            fail(m_outputPath, QStringLiteral("cannot convert the picture format"));
        }
        // A new frame for each picture, because the encoder may hold on to its buffer while it
        // looks ahead.
        auto scaled = makeFrame();
        scaled->format = encoder->pix_fmt;
        scaled->width = encoder->width;
        scaled->height = encoder->height;
        check(av_frame_get_buffer(scaled.get(), 0), m_outputPath, QStringLiteral("out of memory"));
        sws_scale(lane.scaler.get(), frame->data, frame->linesize, 0, frame->height, scaled->data, scaled->linesize);
        const int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
        scaled->pts = av_rescale_q(pts, lane.inputStream->time_base, encoder->time_base);
        // Moves the picture to the file's own start: at 1/90000, a pts of 216000 with an origin of
        // 1400000 microseconds (126000 ticks) becomes 90000, one second in.
        if (pts != AV_NOPTS_VALUE) {
            scaled->pts -= av_rescale_q(m_origin, AV_TIME_BASE_Q, encoder->time_base);
        }
        sendToEncoder(lane, scaled.get());
    }

    // Resamples a decoded frame into the FIFO and encodes whatever whole chunks that completes.
    // Only the first frame's timestamp counts; later times follow from the number of samples.
    void encodeAudioFrame(Lane& lane, const AVFrame* frame)
    {
        AVCodecContext* encoder = lane.encoder.get();
        if (!lane.audioStarted) {
            lane.audioStarted = true;
            const int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
            if (pts != AV_NOPTS_VALUE) {
                const AVRational samples{1, encoder->sample_rate};
                // Audio that begins after the file's start keeps its delay: at 48000 Hz, a first
                // frame at 2.0 s with an origin of 1.4 s starts at 96000 - 67200 = 28800. Audio
                // from before the origin is set to 0.
                lane.nextAudioPts = std::max<int64_t>(0, av_rescale_q(pts, lane.inputStream->time_base, samples) -
                                                             av_rescale_q(m_origin, AV_TIME_BASE_Q, samples));
            }
        }
        if (lane.resampler->needsInput(frame)) {
            // The stream switched layout or rate midway: a converter for its new frames.
            check(lane.resampler->setInput(frame->ch_layout, frame->format, frame->sample_rate), m_outputPath,
                  QStringLiteral("cannot resample the audio"));
        }
        // An upper bound that includes samples the resampler still holds from earlier frames.
        const int capacity = swr_get_out_samples(lane.resampler->get(), frame->nb_samples);
        auto converted = makeFrame();
        converted->format = encoder->sample_fmt;
        // A buffer cannot be allocated for zero samples, hence at least one.
        converted->nb_samples = std::max(capacity, 1);
        av_channel_layout_copy(&converted->ch_layout, &encoder->ch_layout);
        converted->sample_rate = encoder->sample_rate;
        check(av_frame_get_buffer(converted.get(), 0), m_outputPath, QStringLiteral("out of memory"));
        const int samples = swr_convert(lane.resampler->get(), converted->data, converted->nb_samples,
                                        const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
        check(samples, m_outputPath, QStringLiteral("cannot resample the audio"));
        // The resampler may keep everything back for now, and then there is nothing to store.
        if (samples > 0) {
            check(av_audio_fifo_write(lane.fifo.get(), reinterpret_cast<void**>(converted->data), samples), m_outputPath,
                  QStringLiteral("out of memory"));
        }
        // A remainder shorter than one chunk waits for the next frame.
        flushAudioFifo(lane, false);
    }

    // Cuts the FIFO into chunks of the encoder's frame size. With a size of 1024 and 2500 samples
    // stored, two chunks go out and 452 samples stay; when all is set, those go out as a shorter
    // last chunk.
    void flushAudioFifo(Lane& lane, bool all)
    {
        AVCodecContext* encoder = lane.encoder.get();
        // An encoder that takes frames of any length reports 0, and chunks of 1024 are used then.
        const int frameSize = encoder->frame_size > 0 ? encoder->frame_size : 1024;
        while (av_audio_fifo_size(lane.fifo.get()) >= frameSize || (all && av_audio_fifo_size(lane.fifo.get()) > 0)) {
            const int count = std::min(frameSize, av_audio_fifo_size(lane.fifo.get()));
            auto chunk = makeFrame();
            chunk->format = encoder->sample_fmt;
            chunk->nb_samples = count;
            av_channel_layout_copy(&chunk->ch_layout, &encoder->ch_layout);
            chunk->sample_rate = encoder->sample_rate;
            check(av_frame_get_buffer(chunk.get(), 0), m_outputPath, QStringLiteral("out of memory"));
            av_audio_fifo_read(lane.fifo.get(), reinterpret_cast<void**>(chunk->data), count);
            chunk->pts = lane.nextAudioPts;
            // Chunks follow each other without gaps: after one of 1024 samples at 28800, the next
            // starts at 29824.
            lane.nextAudioPts += count;
            sendToEncoder(lane, chunk.get());
        }
    }

    // Gives the encoder one frame, or null to end its stream, and writes every packet that is
    // ready. Emptying the encoder each time means that it can always accept the next frame.
    void sendToEncoder(Lane& lane, const AVFrame* frame)
    {
        const int sent = avcodec_send_frame(lane.encoder.get(), frame);
        // The encoder has already been told to end, so there is nothing more to collect.
        if (sent == AVERROR_EOF) {
            return;
        }
        check(sent, m_outputPath, QStringLiteral("encoding failed"));
        auto packet = makePacket();
        for (;;) {
            const int received = avcodec_receive_packet(lane.encoder.get(), packet.get());
            // The first means that the encoder needs another frame, the second that it has given
            // out its last packet after the null frame.
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
                return;
            }
            check(received, m_outputPath, QStringLiteral("encoding failed"));
            // The muxer may have chosen another time base for the stream than the encoder's when
            // it wrote the header.
            av_packet_rescale_ts(packet.get(), lane.encoder->time_base, lane.outputStream->time_base);
            packet->stream_index = lane.outputStream->index;
            // The muxer takes over the packet's data and leaves it blank for the next round.
            check(av_interleaved_write_frame(m_output.get(), packet.get()), m_outputPath,
                  QStringLiteral("writing failed"));
        }
    }

    MediaInput m_input;
    QString m_outputPath;
    const CancellationToken* m_token;
    OutputContextPtr m_output;
    std::unique_ptr<Lane> m_video;
    std::unique_ptr<Lane> m_audio;
    bool m_opened = false;
    int64_t m_origin = 0; // the input's start, in AV_TIME_BASE units
};

} // namespace

void transcodeToMp4(const QString& sourcePath, const QString& outputPath, const CancellationToken* token)
{
    bool opened = false;
    try {
        Job job(sourcePath, outputPath, token);
        // The inner handler asks the job about its file while the job still exists. The outer one
        // runs after the job and its contexts are destroyed, and only then removes the file; if
        // the constructor threw, opened is still false and nothing is removed.
        try {
            job.run();
        } catch (...) {
            opened = job.outputOpened();
            throw;
        }
    } catch (...) {
        if (opened) {
            QFile::remove(outputPath);
        }
        throw;
    }
}

} // namespace Platform::Media
