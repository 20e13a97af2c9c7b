/*
 * Turns mono PCM into timed lines of text. startSession finds the model for a locale, takes a
 * loaded decoder from the pool or loads one, and moves it into a session, which owns it for one
 * run and gives it back when destroyed unless the library reported a failure. Inside a session,
 * feed advances in short steps and closes an utterance at a pause or at the length limit, and
 * finish closes the last one. Engine and sessions share ownership of the pool, so a session may
 * outlive its engine.
 */
#include "Platform/Speech/PocketSphinxEngine.h"

#include "Platform/Error.h"
#include "Platform/Memory.h"
#include "Platform/Speech/SpeechModels.h"

#include <pocketsphinx.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace Platform::Speech {

namespace {

struct DecoderDeleter {
    void operator()(ps_decoder_t* decoder) const { ps_free(decoder); }
};
using DecoderPtr = std::unique_ptr<ps_decoder_t, DecoderDeleter>;

// The decoder keeps its own reference to the configuration, so releasing this one when loadDecoder
// returns does not take the settings away from it.
struct ConfigDeleter {
    void operator()(cmd_ln_t* config) const { cmd_ln_free_r(config); }
};
using ConfigPtr = std::unique_ptr<cmd_ln_t, ConfigDeleter>;

// Audio is fed in pieces of a tenth of a second, so the end of an utterance is noticed before
// the next one starts and two utterances are never merged by a large chunk.
constexpr std::size_t kStepSamples = SpeechEngine::kSampleRate / 10;
// Speech without a pause is split into lines of at most this length, so a transcript line
// stays readable and its time stays useful for seeking.
constexpr std::size_t kMaxUtteranceSamples = std::size_t(SpeechEngine::kSampleRate) * 30;
// Idle decoders kept per model (a loaded model takes a lot of memory); more concurrent runs
// load extra ones that are freed after use.
constexpr std::size_t kMaxIdleDecoders = 1;

Error recognitionError(const QString& detail)
{
    return waveloreError(QStringLiteral("Speech recognition failed: %1").arg(detail));
}

DecoderPtr loadDecoder(const SpeechModel& model, const QString& locale)
{
    // The library's configuration and log set-up use process-wide state.
    static std::mutex loading;
    // Held until the decoder is loaded, so concurrent loads queue here. A run that gets its
    // decoder from the pool does not wait for them.
    std::lock_guard lock(loading);
    const QByteArray acoustic = model.acousticModel.toLocal8Bit();
    const QByteArray language = model.languageModel.toLocal8Bit();
    const QByteArray dictionary = model.dictionary.toLocal8Bit();
    // Options are name and value pairs closed by the null pointer. TRUE makes an unknown option an
    // error; the configuration is then null and the load fails below.
    ConfigPtr config(cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acoustic.constData(), "-lm", language.constData(),
                                 "-dict", dictionary.constData(), "-logfn", "/dev/null", nullptr));
    DecoderPtr decoder(config ? ps_init(config.get()) : nullptr);
    if (!decoder) {
        throw waveloreError(QStringLiteral("The speech recognition model for %1 in %2 could not be loaded.")
                                .arg(locale, model.folder));
    }
    return decoder;
}

// Filler entries ("<s>", "<sil>", "[NOISE]") carry no words.
bool isFiller(const char* word)
{
    // Counting null as a filler also keeps it away from baseWord.
    return word == nullptr || word[0] == '<' || word[0] == '[' || word[0] == '(';
}

// Alternative pronunciations are listed as "word(2)"; the text is the plain word.
QString baseWord(const char* word)
{
    QString text = QString::fromUtf8(word);
    const qsizetype open = text.lastIndexOf(QLatin1Char('('));
    // In "read(2)" the bracket is at 4, so "read" remains. Requiring a position above 0 keeps a
    // text that starts with the bracket from becoming empty.
    if (open > 0 && text.endsWith(QLatin1Char(')'))) {
        text.truncate(open);
    }
    return text;
}

} // namespace

// Idle decoders, listed by model key. A decoder belongs either to this pool or to one session, so
// two runs never use the same one. The mutex guards the map because sessions may start and end on
// different threads.
struct PocketSphinxEngine::DecoderPool {
    std::mutex mutex;
    std::map<QString, std::vector<DecoderPtr>> idle;

    // Returns null when nothing is idle for the key, and the caller then loads a decoder itself.
    DecoderPtr take(const QString& key)
    {
        std::lock_guard lock(mutex);
        auto& list = idle[key];
        if (list.empty()) {
            return nullptr;
        }
        DecoderPtr decoder = std::move(list.back());
        list.pop_back();
        return decoder;
    }

    void giveBack(const QString& key, DecoderPtr decoder)
    {
        std::lock_guard lock(mutex);
        auto& list = idle[key];
        // With a limit of 1, when two runs of one model end, the first decoder is kept and the
        // second stays in the parameter. That is destroyed after the lock is released, so freeing
        // a model does not block other runs.
        if (list.size() < kMaxIdleDecoders) {
            list.push_back(std::move(decoder));
        }
    }

    void dropIdle()
    {
        // Declared outside the locked block so the decoders are freed after the mutex is released.
        // Decoders in use by sessions are not in the map and are unaffected.
        std::map<QString, std::vector<DecoderPtr>> dropped;
        {
            std::lock_guard lock(mutex);
            dropped.swap(idle);
        }
    }

    std::size_t idleCount()
    {
        std::lock_guard lock(mutex);
        std::size_t count = 0;
        for (const auto& [key, list] : idle) {
            count += list.size();
        }
        return count;
    }
};

namespace {

class PocketSphinxSession : public RecognitionSession {
public:
    PocketSphinxSession(std::shared_ptr<PocketSphinxEngine::DecoderPool> pool, QString key, DecoderPtr decoder)
        : m_pool(std::move(pool)), m_key(std::move(key)), m_decoder(std::move(decoder))
    {
        // The rate divides frame numbers in closeUtterance, so it is kept at 1 or more.
        m_frameRate = std::max(1, int(cmd_ln_int32_r(ps_get_config(m_decoder.get()), "-frate")));
        // A pooled decoder counts frames from the start of its stream, which the previous run
        // began: every run starts a stream of its own, so its times begin at its first sample.
        if (ps_start_stream(m_decoder.get()) < 0 || ps_start_utt(m_decoder.get()) < 0) {
            // The destructor does not run after a throw here, so the decoder is freed with its
            // member and does not return to the pool.
            throw recognitionError(QStringLiteral("the recogniser could not start."));
        }
        m_open = true;
    }

    ~PocketSphinxSession() override
    {
        // Reached with an open utterance when finish was not called or a step failed. A pooled
        // decoder must not be left inside an utterance, or the next run could not start one.
        if (m_open) {
            ps_end_utt(m_decoder.get());
        }
        if (m_healthy) {
            m_pool->giveBack(m_key, std::move(m_decoder));
        }
    }

    std::vector<Utterance> feed(const int16_t* samples, std::size_t count) override
    {
        std::vector<Utterance> done;
        if (!m_open) {
            return done;
        }
        while (count > 0) {
            // 4000 samples are handled as steps of 1600, 1600 and 800, with the speech state
            // checked after each.
            const std::size_t step = std::min(count, kStepSamples);
            process(samples, step);
            samples += step;
            count -= step;
            const bool inSpeech = ps_get_in_speech(m_decoder.get()) != 0;
            if (inSpeech && !m_inSpeech) {
                // The step is already counted here, so the start is the end of the step in which
                // speech was noticed. It serves only the length limit; reported times come from
                // the decoder's frames.
                m_speechStartSample = m_fedSamples;
            }
            // The limit is 480000 samples. Speech noticed at sample 1600 is cut once 481600
            // samples have been fed.
            const bool tooLong = inSpeech && m_fedSamples - m_speechStartSample >= kMaxUtteranceSamples;
            if ((m_inSpeech && !inSpeech) || tooLong) {
                closeUtterance(done);
                restart();
                m_speechStartSample = m_fedSamples;
                // After a cut for length the speaker is taken to be still talking, so the limit
                // counts from the cut, and silence in the next step closes the new utterance too.
                m_inSpeech = tooLong;
            } else {
                m_inSpeech = inSpeech;
            }
        }
        return done;
    }

    std::vector<Utterance> finish() override
    {
        std::vector<Utterance> done;
        // closeUtterance clears m_open, so a second finish, or a feed after it, returns an empty
        // list.
        if (m_open) {
            closeUtterance(done);
        }
        return done;
    }

private:
    void process(const int16_t* samples, std::size_t count)
    {
        // The two FALSE flags ask for recognition right away and say that this block is only part
        // of an utterance.
        if (ps_process_raw(m_decoder.get(), samples, count, FALSE, FALSE) < 0) {
            m_healthy = false;
            throw recognitionError(QStringLiteral("the audio could not be processed."));
        }
        m_fedSamples += count;
    }

    void restart()
    {
        // Starts an utterance but not a stream, so frame numbers keep counting from the start of
        // the run.
        if (ps_start_utt(m_decoder.get()) < 0) {
            m_healthy = false;
            throw recognitionError(QStringLiteral("the recogniser could not continue."));
        }
        m_open = true;
    }

    // Ends the current utterance and appends its words, with the times the decoder gives
    // them on the stream's own timeline.
    void closeUtterance(std::vector<Utterance>& out)
    {
        // Cleared before the call, so the destructor does not end the utterance again if this
        // fails.
        m_open = false;
        if (ps_end_utt(m_decoder.get()) < 0) {
            m_healthy = false;
            throw recognitionError(QStringLiteral("the recogniser could not finish an utterance."));
        }
        QStringList words;
        int firstFrame = -1;
        int lastFrame = -1;
        // ps_seg_next frees the iterator when it reaches the end. Leaving this loop early would
        // need ps_seg_free.
        for (ps_seg_t* seg = ps_seg_iter(m_decoder.get()); seg != nullptr; seg = ps_seg_next(seg)) {
            const char* word = ps_seg_word(seg);
            if (isFiller(word)) {
                continue;
            }
            int startFrame = 0;
            int endFrame = 0;
            ps_seg_frames(seg, &startFrame, &endFrame);
            if (firstFrame < 0) {
                firstFrame = startFrame;
            }
            lastFrame = std::max(lastFrame, endFrame);
            words.append(baseWord(word));
        }
        // Noise or silence alone gives no utterance.
        if (words.isEmpty()) {
            return;
        }
        Utterance utterance;
        utterance.text = words.join(QLatin1Char(' '));
        utterance.start = double(firstFrame) / m_frameRate;
        // The last frame is inclusive, hence the 1. At 100 frames a second, frames 50 to 149 give
        // 0.5 to 1.5 seconds.
        utterance.end = double(lastFrame + 1) / m_frameRate;
        out.push_back(std::move(utterance));
    }

    std::shared_ptr<PocketSphinxEngine::DecoderPool> m_pool;
    QString m_key;
    DecoderPtr m_decoder;
    int m_frameRate = 100;
    bool m_open = false;
    // Cleared when a library call fails during the run, so that a decoder in an unknown state is
    // freed and not reused.
    bool m_healthy = true;
    bool m_inSpeech = false;
    std::size_t m_fedSamples = 0;
    std::size_t m_speechStartSample = 0;
};

} // namespace

PocketSphinxEngine::PocketSphinxEngine(QStringList modelRoots)
    : m_roots(std::move(modelRoots)), m_pool(std::make_shared<DecoderPool>())
{
    // The releaser holds a weak pointer, so it neither keeps the pool alive nor touches it after
    // the engine and its sessions are gone.
    Platform::addMemoryReleaser([pool = std::weak_ptr<DecoderPool>(m_pool)] {
        if (const std::shared_ptr<DecoderPool> alive = pool.lock()) {
            alive->dropIdle();
        }
    });
}

std::size_t PocketSphinxEngine::idleDecoderCount() const
{
    return m_pool->idleCount();
}

PocketSphinxEngine::~PocketSphinxEngine() = default;

QStringList PocketSphinxEngine::roots() const
{
    return m_roots.isEmpty() ? defaultModelRoots() : m_roots;
}

std::optional<QString> PocketSphinxEngine::supportedLocale(const QString& locale) const
{
    const auto model = findModel(locale, roots());
    if (!model) {
        return std::nullopt;
    }
    return localeIdentifier(model->locale);
}

std::unique_ptr<RecognitionSession> PocketSphinxEngine::startSession(const QString& locale)
{
    const QStringList searched = roots();
    const auto model = findModel(locale, searched);
    if (!model) {
        throw waveloreError(
            QStringLiteral("No speech recognition model is installed for the language %1. Models are looked for in %2.")
                .arg(locale.isEmpty() ? QStringLiteral("(none)") : locale, searched.join(QStringLiteral(", "))));
    }
    // The key is built from the model's files, not the requested locale, so en-US and en-GB served
    // by one model share its idle decoder.
    const QString key = model->acousticModel + QLatin1Char('\n') + model->languageModel + QLatin1Char('\n') + model->dictionary;
    DecoderPtr decoder = m_pool->take(key);
    if (!decoder) {
        decoder = loadDecoder(*model, locale);
    }
    return std::make_unique<PocketSphinxSession>(m_pool, key, std::move(decoder));
}

} // namespace Platform::Speech
