#pragma once

#include <QString>

#include <memory>
#include <vector>

struct lame_global_struct;

namespace Platform::Media {

struct Mp3Settings {
    int bitrateKbps = 192; // constant bitrate
    int quality = 2;       // LAME's algorithm quality, 0 best .. 9 worst
};

// Our wrapper over libmp3lame: takes interleaved float PCM (one or two channels) and writes
// an MP3 file with a Xing/Info frame carrying the LAME tag, so players know its length.
// Used from one thread at a time.
class Mp3Encoder {
public:
    // Creates the output file. Throws Platform::Error when LAME refuses the input format or
    // the file cannot be created.
    Mp3Encoder(const QString& outputPath, int sampleRate, int channels, Mp3Settings settings = {});
    ~Mp3Encoder();
    Mp3Encoder(const Mp3Encoder&) = delete;
    Mp3Encoder& operator=(const Mp3Encoder&) = delete;

    // frames: samples per channel in `interleaved`.
    void encode(const float* interleaved, int frames);
    // Flushes LAME, writes the Info/LAME tag into the first frame and closes the file.
    void finish();

private:
    struct LameDeleter {
        void operator()(lame_global_struct* flags) const;
    };
    void writeOrThrow(const unsigned char* data, qint64 size);
    void flushPending();
    // Writes all of it at the offset (or at the end, offset -1); a short write goes on, so a
    // failure is always the system's own, with its reason ("No space left on device").
    void writeAt(const unsigned char* data, qint64 size, qint64 offset);
    [[noreturn]] void failWriting(int error) const;

    std::unique_ptr<lame_global_struct, LameDeleter> m_lame;
    QString m_path;
    int m_descriptor = -1;
    // Encoded frames not yet written: LAME hands over a few hundred bytes at a time.
    std::vector<unsigned char> m_pending;
    int m_channels;
    std::vector<unsigned char> m_buffer;
};

} // namespace Platform::Media
