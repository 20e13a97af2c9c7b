#pragma once

#include "Platform/Async/CancellationToken.h"
#include "Platform/Media/MediaInput.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace Platform::Media {

enum class SampleType { Float32, Int16 };

// The PCM the caller wants: interleaved samples at this rate and channel count. A channel
// count of 0 keeps the source's count, except that more than two channels mix down to stereo.
struct AudioFormat {
    int sampleRate = 0; // 0 keeps the source's rate
    int channels = 0;
    SampleType sampleType = SampleType::Float32;
    // Sound that begins after the file does (a recording whose audio track starts later than its
    // picture) is preceded by as much silence, so the output keeps the file's timeline: a time of
    // the output is the same moment of the video, as a player and a podcast app place it. Every
    // time taken from decoded samples (a transcript's lines, a waveform's bars, a sound made from
    // a video) counts from there; an encoder's delay before a sound file's first frame is no lead.
    // Off only for a caller that wants the sound's own samples, whatever the file's timeline.
    bool fromFileStart = true;
};

// Converts decoded audio frames to one output layout, sample format and rate. Streams may
// switch their own layout or rate midway (joined recordings, broadcasts), so the converter is
// remade for each new kind of input: a converter made for other frames would read past them.
class Resampler {
public:
    Resampler(int outputChannels, AVSampleFormat outputFormat, int outputRate);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // True when frames like this one need setInput first.
    bool needsInput(const AVFrame* frame) const;
    // Makes the converter for input of this kind; a negative FFmpeg code when that fails.
    int setInput(const AVChannelLayout& layout, int sampleFormat, int sampleRate);
    SwrContext* get() const { return m_context.get(); }

private:
    SwrPtr m_context;
    AVChannelLayout m_outputLayout{};
    AVSampleFormat m_outputFormat;
    int m_outputRate;
    AVChannelLayout m_inputLayout{};
    int m_inputFormat = -1;
    int m_inputRate = 0;
};

struct AudioSourceInfo {
    int sampleRate = 0;
    int channels = 0;
    double durationSeconds = 0; // the file's, which a picture beside the sound may outlast it by
    QString codecName;
    bool besidePicture = false; // the file is a video (a cover picture does not count)
};

// Decodes the best audio stream of a file and resamples it. Every other stream is discarded
// by the demuxer, so video is never decoded.
class AudioDecoder {
public:
    // Throws Platform::Error when the file cannot be opened or has no decodable audio
    // ("<file name> has no audio track").
    AudioDecoder(const QString& path, AudioFormat format);
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    const AudioSourceInfo& source() const { return m_source; }
    // The format actually delivered (zeros of the request resolved).
    const AudioFormat& output() const { return m_output; }

    // data: interleaved samples of output(); frames: samples per channel; position: seconds
    // of output delivered before this chunk.
    using Sink = std::function<void(const uint8_t* data, int frames, double position)>;

    // Decodes to the end (or to maxSeconds of output), handing each chunk to sink. Throws
    // Error::cancelled() when the token is cancelled, Platform::Error on a decoding failure.
    void decodeAll(const Sink& sink, const CancellationToken* token = nullptr,
                   std::optional<double> maxSeconds = std::nullopt);

private:
    void deliver(const AVFrame* frame, const Sink& sink);
    void deliverLeadingSilence(const AVFrame& first, const Sink& sink);
    void setResamplerInput(const AVChannelLayout& layout, int sampleFormat, int sampleRate);

    MediaInput m_input;
    int m_streamIndex = -1;
    CodecContextPtr m_decoder;
    std::unique_ptr<Resampler> m_resampler;
    AudioSourceInfo m_source;
    AudioFormat m_output;
    std::vector<uint8_t> m_buffer;
    int64_t m_deliveredFrames = 0;
    int64_t m_frameLimit = -1;
    bool m_leadPending = false;
};

} // namespace Platform::Media
