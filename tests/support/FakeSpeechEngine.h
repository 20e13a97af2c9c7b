#pragma once

#include "Platform/Error.h"
#include "Platform/Speech/SpeechEngine.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace TestSupport {

// Hands out scripted results as the audio passes their end time, so what a transcription
// does can be checked without a real recogniser. Only "en-US" has a model.
class FakeSpeechEngine : public Platform::Speech::SpeechEngine {
public:
    using Utterance = Platform::Speech::Utterance;

    std::vector<Utterance> script;
    // feed() throws once this much audio has arrived. The run reads it on its own thread, so a
    // test sets it before the run starts.
    std::optional<double> failAtSeconds;
    std::atomic<int> sessions{0};
    std::atomic<double> samplesFed{0};
    // While set, recognition waits at the end of the audio, so a test can act mid-run.
    std::atomic<bool> hold{false};

    std::optional<QString> supportedLocale(const QString& locale) const override
    {
        return locale == QStringLiteral("en-US") ? std::optional<QString>(locale) : std::nullopt;
    }

    std::unique_ptr<Platform::Speech::RecognitionSession> startSession(const QString& locale) override
    {
        if (!supportedLocale(locale)) {
            throw Platform::waveloreError(
                QStringLiteral("No speech recognition model is installed for the language %1.").arg(locale));
        }
        ++sessions;
        return std::make_unique<Session>(*this);
    }

private:
    struct Session : Platform::Speech::RecognitionSession {
        FakeSpeechEngine& engine;
        std::size_t next = 0;
        double fed = 0;
        explicit Session(FakeSpeechEngine& engine) : engine(engine) {}

        std::vector<Utterance> feed(const int16_t*, std::size_t count) override
        {
            fed += double(count) / kSampleRate;
            engine.samplesFed = engine.samplesFed + double(count);
            if (engine.failAtSeconds && fed >= *engine.failAtSeconds) {
                throw Platform::waveloreError(QStringLiteral("The recogniser broke down."));
            }
            std::vector<Utterance> done;
            while (next < engine.script.size() && engine.script[next].end <= fed) {
                done.push_back(engine.script[next++]);
            }
            return done;
        }
        std::vector<Utterance> finish() override
        {
            while (engine.hold) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            std::vector<Utterance> rest(engine.script.begin() + qsizetype(next), engine.script.end());
            next = engine.script.size();
            return rest;
        }
    };
};

} // namespace TestSupport
