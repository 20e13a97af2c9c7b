#pragma once

#include "Platform/Error.h"
#include "Platform/Speech/SpeechEngine.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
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
    // While set, the script's times are not used: each stretch of sound in the audio (up to a
    // pause of 0.3 s) is heard as the script's next line, timed where it lies among the samples
    // fed, as a recogniser times what it hears (its first sample is 0 s). Sound beyond the
    // script is heard as "sound".
    bool hearsSound = false;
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

        // What hearing found so far: the sample count fed, the first and last loud sample of
        // the stretch of sound under way.
        std::int64_t heardSamples = 0;
        std::optional<std::int64_t> soundFrom;
        std::int64_t lastLoud = 0;

        std::vector<Utterance> feed(const int16_t* samples, std::size_t count) override
        {
            fed += double(count) / kSampleRate;
            engine.samplesFed = engine.samplesFed + double(count);
            if (engine.failAtSeconds && fed >= *engine.failAtSeconds) {
                throw Platform::waveloreError(QStringLiteral("The recogniser broke down."));
            }
            std::vector<Utterance> done;
            if (engine.hearsSound) {
                hear(samples, count, done);
                return done;
            }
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
            if (engine.hearsSound) {
                std::vector<Utterance> rest;
                if (soundFrom) {
                    rest.push_back(heardLine(lastLoud + 1));
                }
                return rest;
            }
            std::vector<Utterance> rest(engine.script.begin() + qsizetype(next), engine.script.end());
            next = engine.script.size();
            return rest;
        }

        void hear(const int16_t* samples, std::size_t count, std::vector<Utterance>& done)
        {
            constexpr int kLoud = 1000; // about -30 dB of full scale
            constexpr std::int64_t kPause = kSampleRate * 3 / 10;
            for (std::size_t i = 0; i < count; ++i, ++heardSamples) {
                if (std::abs(int(samples[i])) > kLoud) {
                    if (!soundFrom) {
                        soundFrom = heardSamples;
                    }
                    lastLoud = heardSamples;
                } else if (soundFrom && heardSamples - lastLoud >= kPause) {
                    done.push_back(heardLine(lastLoud + 1));
                }
            }
        }
        Utterance heardLine(std::int64_t end)
        {
            Utterance line;
            line.text = next < engine.script.size() ? engine.script[next++].text : QStringLiteral("sound");
            line.start = double(*soundFrom) / kSampleRate;
            line.end = double(end) / kSampleRate;
            soundFrom.reset();
            return line;
        }
    };
};

} // namespace TestSupport
