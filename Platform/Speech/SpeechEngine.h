#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Platform::Speech {

// One stretch of recognised speech. Times are seconds from the start of the audio fed to the
// session that produced it.
struct Utterance {
    QString text;
    double start = 0;
    double end = 0;
};

// One recognition run over a single stream of audio. A session is used by one thread at a time
// and fed in order; it is not shared between runs.
class RecognitionSession {
public:
    virtual ~RecognitionSession() = default;
    // Feeds interleaved-free (mono) 16-bit PCM at SpeechEngine::kSampleRate and returns the
    // utterances that these samples completed. Throws Platform::Error when recognition fails.
    virtual std::vector<Utterance> feed(const int16_t* samples, std::size_t count) = 0;
    // Ends the stream and returns what is still open. Throws Platform::Error on failure.
    virtual std::vector<Utterance> finish() = 0;
};

// Speech recognition on the device. Loading a model and recognising are blocking and
// CPU-heavy: call startSession and the session's functions off the main thread.
class SpeechEngine {
public:
    static constexpr int kSampleRate = 16000;

    virtual ~SpeechEngine() = default;

    // The locale whose installed model serves `locale`: the locale itself, or an installed
    // equivalent (en-US for en-GB); none when no model is installed for the language.
    virtual std::optional<QString> supportedLocale(const QString& locale) const = 0;

    // Starts a session for the locale (or its equivalent). Throws Platform::Error naming the
    // locale when no model is installed for it, or when the model cannot be loaded.
    virtual std::unique_ptr<RecognitionSession> startSession(const QString& locale) = 0;

    // The process-wide engine (pocketsphinx over the installed models unless replaced).
    static SpeechEngine& shared();
    // Lets tests install their own engine (nullptr restores the default).
    static void setShared(SpeechEngine* engine);
};

} // namespace Platform::Speech
