/*
 * Checks how speech models are found and how the PocketSphinx engine transcribes and manages its
 * decoders. Model lookup runs on folders of dummy files, while recognition uses the installed
 * English model and a sample recording. A recording is decoded to mono 16-bit samples, fed to a
 * session in blocks, and the utterances from the blocks and from the final flush are gathered in
 * order. The later tests follow the decoder that a finished session leaves idle in the engine: it
 * serves the next run until a memory release drops it.
 */
#include "Platform/Error.h"
#include "Platform/Media/AudioDecoder.h"
#include "Platform/Memory.h"
#include "Platform/Speech/PocketSphinxEngine.h"
#include "Platform/Speech/SpeechModels.h"

#include "support/MainThreadHolds.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace Platform::Speech;

namespace {

const QString kSystemModels = QStringLiteral("/usr/share/pocketsphinx/model");

// A model folder with the files a model is recognised by (contents do not matter here).
void makeModel(const QString& root, const QString& locale, bool withDictionary = true)
{
    const QString folder = root + QLatin1Char('/') + locale;
    for (const char* name : {"mdef", "means", "variances"}) {
        TestSupport::writeFile(folder + QStringLiteral("/acoustic/") + QString::fromLatin1(name), "x");
    }
    TestSupport::writeFile(folder + QLatin1Char('/') + locale + QStringLiteral("-phone.lm.bin"), "x");
    TestSupport::writeFile(folder + QLatin1Char('/') + locale + QStringLiteral(".lm.bin"), "x");
    // Leaving out the dictionary makes the model incomplete, so the lookup must pass over it.
    if (withDictionary) {
        TestSupport::writeFile(folder + QLatin1Char('/') + locale + QStringLiteral(".dict"), "x");
    }
}

std::vector<int16_t> pcmOf(const QString& path)
{
    using namespace Platform::Media;
    // Decodes straight to the engine's own rate, since feed() takes bare samples with no format
    // beside them.
    AudioDecoder decoder(path, AudioFormat{SpeechEngine::kSampleRate, 1, SampleType::Int16});
    std::vector<int16_t> samples;
    decoder.decodeAll([&](const uint8_t* data, int frames, double) {
        const auto* pcm = reinterpret_cast<const int16_t*>(data);
        // With one channel a frame is one sample, so the frame count is also the number of int16
        // values.
        samples.insert(samples.end(), pcm, pcm + frames);
    });
    return samples;
}

std::vector<Utterance> recognise(SpeechEngine& engine, const std::vector<int16_t>& samples)
{
    auto session = engine.startSession(QStringLiteral("en-US"));
    std::vector<Utterance> heard;
    // Blocks of 4096 samples, the last one shorter: 10000 samples go in as 4096, 4096 and 1808.
    for (std::size_t at = 0; at < samples.size(); at += 4096) {
        for (Utterance& u : session->feed(samples.data() + at, std::min<std::size_t>(4096, samples.size() - at))) {
            heard.push_back(std::move(u));
        }
    }
    // Speech still open when the samples run out comes only from finish(); without this the last
    // utterance could be lost.
    for (Utterance& u : session->finish()) {
        heard.push_back(std::move(u));
    }
    return heard;
}

} // namespace

TEST(SpeechModels, FindsCompleteModelsAndServesALanguageFromAnotherRegion)
{
    QTemporaryDir user;
    QTemporaryDir system;
    makeModel(user.path(), QStringLiteral("de-de"));
    makeModel(user.path(), QStringLiteral("fr-fr"), /*withDictionary=*/false);
    makeModel(system.path(), QStringLiteral("de-de"));
    makeModel(system.path(), QStringLiteral("en-us"));
    // The order matters: for a locale found in both folders, the earlier root wins.
    const QStringList roots = {user.path(), system.path()};

    const auto models = installedModels(roots);
    ASSERT_EQ(models.size(), 2u); // de-de (the user's hides the system's) and en-us; fr-fr is incomplete
    EXPECT_EQ(models[0].folder, user.path() + QStringLiteral("/de-de"));
    EXPECT_EQ(models[0].languageModel, user.path() + QStringLiteral("/de-de/de-de.lm.bin"));
    EXPECT_EQ(models[0].acousticModel, user.path() + QStringLiteral("/de-de/acoustic"));

    // Case and the separator don't matter, and a region without a model falls back to another of
    // the same language: de_AT gets de-de. A language without a model gets none, and so does an
    // empty locale.
    const struct {
        const char* locale;
        const char* model; // empty: none
    } cases[] = {{"de-DE", "de-de"}, {"de_AT", "de-de"}, {"en-GB", "en-us"}, {"EN-us", "en-us"},
                 {"fr-FR", ""},      {"ja-JP", ""},      {"", ""}};
    for (const auto& c : cases) {
        const auto model = findModel(QString::fromLatin1(c.locale), roots);
        // An empty QString stands for no model on both sides, so one comparison covers both
        // outcomes.
        EXPECT_EQ(model ? model->locale : QString(), QString::fromLatin1(c.model)) << c.locale;
    }
}

TEST(SpeechModels, PackagedEnglishModelIsFound)
{
    PocketSphinxEngine engine({kSystemModels});
    EXPECT_EQ(engine.supportedLocale(QStringLiteral("en-US")), QStringLiteral("en-US"));
    // The answer is the locale of the model that will serve the request, not the one asked for.
    EXPECT_EQ(engine.supportedLocale(QStringLiteral("en-GB")), QStringLiteral("en-US"));
    EXPECT_FALSE(engine.supportedLocale(QStringLiteral("ko-KR")).has_value());
}

TEST(PocketSphinxEngine, ALanguageWithoutAModelFailsNamingIt)
{
    QTemporaryDir empty;
    PocketSphinxEngine engine({empty.path()});
    try {
        engine.startSession(QStringLiteral("ja-JP"));
        FAIL() << "expected an error";
    } catch (const Platform::Error& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("ja-JP"))) << error.message().toStdString();
        // The message also has to name the searched folder, so the user can tell where a model is
        // expected.
        EXPECT_TRUE(error.message().contains(empty.path())) << error.message().toStdString();
    }
}

TEST(PocketSphinxEngine, UtteranceTimesAreOnTheTimelineOfTheWholeStream)
{
    const QString recording =
        QStringLiteral("/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0930.wav");
    ASSERT_TRUE(QFileInfo::exists(recording)) << "pocketsphinx-testdata is not installed";
    // Three seconds of silence before the speech.
    std::vector<int16_t> samples(3 * SpeechEngine::kSampleRate, 0);
    const std::vector<int16_t> speech = pcmOf(recording);
    samples.insert(samples.end(), speech.begin(), speech.end());

    PocketSphinxEngine engine({kSystemModels});
    const std::vector<Utterance> heard = recognise(engine, samples);
    ASSERT_FALSE(heard.empty());
    // "he might even have been made amiable himself"
    EXPECT_TRUE(heard.front().text.startsWith(QStringLiteral("he might"))) << heard.front().text.toStdString();
    // The three seconds of silence count: times measured from the start of speech would begin near
    // 0 and fail here.
    EXPECT_GE(heard.front().start, 3.0);
    EXPECT_LT(heard.front().start, 3.8);
    EXPECT_GT(heard.back().end, heard.front().start);
    // No utterance may end after the samples do; 0.01 s allows for rounding.
    EXPECT_LE(heard.back().end, double(samples.size()) / SpeechEngine::kSampleRate + 0.01);
}

// The pooled decoder goes from run to run; each run's times start at its own first sample.
TEST(PocketSphinxEngine, EachRunTimesFromItsOwnStartOnAReusedDecoder)
{
    const QString recording =
        QStringLiteral("/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0930.wav");
    ASSERT_TRUE(QFileInfo::exists(recording)) << "pocketsphinx-testdata is not installed";
    const std::vector<int16_t> speech = pcmOf(recording);
    const double seconds = double(speech.size()) / SpeechEngine::kSampleRate;

    PocketSphinxEngine engine({kSystemModels});
    for (int run = 1; run <= 2; ++run) {
        const std::vector<Utterance> heard = recognise(engine, speech);
        ASSERT_FALSE(heard.empty()) << "run " << run;
        // Still 1 after the second run: it took the idle decoder and gave it back, where a second
        // one loaded beside it would make 2.
        EXPECT_EQ(engine.idleDecoderCount(), 1u) << "run " << run;
        // If times carried on from the first run, the second would start beyond the recording's
        // whole length.
        EXPECT_LT(heard.front().start, 0.8) << "run " << run;
        for (const Utterance& u : heard) {
            EXPECT_GE(u.start, 0.0) << "run " << run;
            EXPECT_LE(u.end, seconds + 0.01) << "run " << run << ": " << u.text.toStdString();
        }
    }
}

// A finished run leaves its loaded decoder for the next one; a memory release after the batch
// lets go of it, and the next run loads a model again.
TEST(PocketSphinxEngine, MemoryReleaseLetsGoOfIdleDecoders)
{
    PocketSphinxEngine engine({kSystemModels});
    // The session is a temporary and is gone at the end of this statement, so its decoder can be
    // counted as idle on the next line.
    engine.startSession(QStringLiteral("en-US"))->finish();
    EXPECT_EQ(engine.idleDecoderCount(), 1u);
    Platform::releaseFreedMemory();
    EXPECT_EQ(engine.idleDecoderCount(), 0u);
    engine.startSession(QStringLiteral("en-US"))->finish();
    EXPECT_EQ(engine.idleDecoderCount(), 1u);
}

// About five seconds after a transcription ends, the release that follows a batch of work lets go
// of the decoder the transcription left for the next one, and trims the heap, on the thread pool:
// the main thread turns on meanwhile, as a window must.
TEST(PocketSphinxEngine, TheReleaseAfterATranscriptionFreesItsDecoderOffTheMainThread)
{
    const QString recording =
        QStringLiteral("/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0930.wav");
    ASSERT_TRUE(QFileInfo::exists(recording)) << "pocketsphinx-testdata is not installed";
    PocketSphinxEngine engine({kSystemModels});
    ASSERT_FALSE(recognise(engine, pcmOf(recording)).empty());
    ASSERT_EQ(engine.idleDecoderCount(), 1u);

    // Added after the engine's own, so it runs once the decoder is let go.
    struct Seen {
        std::atomic<bool> ran{false};
        std::atomic<bool> onTheMainThread{false};
    };
    // Shared with the releaser, which may be called again after this test has returned; locals
    // captured by reference would be gone by then.
    auto seen = std::make_shared<Seen>();
    Platform::addMemoryReleaser([seen, main = QThread::currentThread()] {
        // Stored before ran, so whoever sees ran as true also sees the right thread.
        seen->onTheMainThread = QThread::currentThread() == main;
        seen->ran = true;
    });
    // Started before the release is requested, so the whole wait is measured.
    TestSupport::MainThreadHolds probe;
    probe.start();
    Platform::releaseFreedMemorySoon();
    // Needs both: the releaser was called, and the engine's idle decoder is really gone.
    ASSERT_TRUE(TestSupport::spinUntil([&] { return seen->ran.load() && engine.idleDecoderCount() == 0; }, 60000));
    probe.stop();
    EXPECT_FALSE(seen->onTheMainThread.load()) << "the release ran on the main thread";
    EXPECT_LT(probe.longestProcessorMs(), 50.0) << "the decoder was freed on the main thread";
}
