/*
 * Checks the step that turns an episode's sound into a stored transcript, and its neighbours:
 * reading the media's size and length, asking the chapter service, and what of all this reaches
 * the log. A scripted recogniser supplies the words, so the text of a record is known in advance
 * and a changed script would reveal a second transcription. Records are loaded by the path of the
 * media they were made from, which is the kept original where one exists.
 */
#include "ProcessingFixture.h"

#include "Platform/Speech/SpeechEngine.h"
#include "TallyloomKit/TallyloomProcessingStore.h"
#include "TallyloomKit/Transcriber.h"
#include "Wavelore/Storage/KeptOriginal.h"

#include "support/FakeHttpServer.h"

#include <QFileInfo>

using ProcessingFixture::toneMp3;
using Tallyloom::TallyloomProcessingStore::load;
using Wavelore::FeedLanguage;

namespace {

// A recogniser for American English that hears the same words in any audio.
class ScriptedSpeech : public Platform::Speech::SpeechEngine {
public:
    std::vector<Platform::Speech::Utterance> words;

    // Languages beginning with `en` map to en-US. The empty result for others is what makes a
    // German episode one without a model.
    std::optional<QString> supportedLocale(const QString& locale) const override
    {
        return locale.startsWith(QLatin1String("en")) ? std::optional<QString>(QStringLiteral("en-US")) : std::nullopt;
    }
    std::unique_ptr<Platform::Speech::RecognitionSession> startSession(const QString&) override
    {
        // The session gets a copy, so changing `words` later affects the sessions started after
        // that.
        return std::make_unique<Session>(words);
    }

private:
    struct Session : Platform::Speech::RecognitionSession {
        explicit Session(std::vector<Platform::Speech::Utterance> words) : words(std::move(words)) {}
        std::vector<Platform::Speech::Utterance> feed(const int16_t*, std::size_t) override { return {}; }
        // The words come together at the end of the audio. `std::exchange` empties the list, so a
        // second call would not deliver them again.
        std::vector<Platform::Speech::Utterance> finish() override { return std::exchange(words, {}); }
        std::vector<Platform::Speech::Utterance> words;
    };
};

const QString kSecretWords = QStringLiteral("my bank pin is four four two one");

class TranscriptionTest : public ProcessingFixture::ProcessingTest {
protected:
    TranscriptionTest() { speech.words = {{kSecretWords, 0.5, 2.0}, {QStringLiteral("goodbye"), 3.0, 4.0}}; }

    // The engine is passed by address, so a test can change its words after the processor is made.
    Wavelore::EpisodeProcessor& make() { return makeProcessor({.speech = &speech}); }

    ScriptedSpeech speech;
};

TEST_F(TranscriptionTest, TheProcessingSourceIsTranscribedOnceWithProgressInTheStatusLine)
{
    make();
    Wavelore::Episode* episode = addMediaEpisode(addFeed(QStringLiteral("Feed")), toneMp3(6));
    const QString kept = Wavelore::keptOriginalPath(mediaPath(*episode));
    // The kept original must exist before the step runs, as its presence decides which file is
    // transcribed and where the record goes.
    ASSERT_TRUE(QFile::copy(mediaPath(*episode), kept));
    const auto activity = processor->makeActivity(episode->id());
    QStringList statusWhileRunning;
    QObject::connect(processor.get(), &Wavelore::EpisodeProcessor::activeTranscribersChanged, processor.get(), [&] {
        // The signal also comes when the list empties at the end; skipping that leaves the one
        // status from the start, at 0%.
        if (!processor->activeTranscribers().isEmpty()) {
            statusWhileRunning.append(processor->processingStatusText(*activity));
        }
    });

    TestSupport::await(processor->transcribeEpisode(activity));
    EXPECT_TRUE(activity->transcriptionAttempted());
    EXPECT_EQ(statusWhileRunning, QStringList{QStringLiteral("Feed · Transcribing · 0%")});
    EXPECT_EQ(processor->processingActivities().size(), 1);
    EXPECT_TRUE(processor->activeTranscribers().isEmpty());
    const auto record = load(kept);
    ASSERT_TRUE(record);
    ASSERT_EQ(record->segments.size(), 2);
    EXPECT_EQ(record->segments[0].text, kSecretWords);
    EXPECT_TRUE(record->chapters.isEmpty());
    // The current file gets no record of its own, so the transcript's times refer to the uncut
    // sound.
    EXPECT_FALSE(load(mediaPath(*episode)));

    // A record already there is not made again.
    speech.words = {{QStringLiteral("different"), 0, 1}};
    TestSupport::await(processor->transcribeEpisode(processor->makeActivity(episode->id())));
    EXPECT_EQ(load(kept)->segments[0].text, kSecretWords);
}

TEST_F(TranscriptionTest, SkippedTranscriptionsStillCountAsAttemptedAndListNothing)
{
    make();
    struct Case {
        const char* name;
        std::function<void(Wavelore::Episode&)> prepare;
    };
    // The case without words comes last because it empties the shared recogniser, which would
    // silence any case after it.
    const std::vector<Case> cases = {
        {"feed language other", [](Wavelore::Episode& episode) { episode.feed()->setLanguage(FeedLanguage::other); }},
        {"episode language without a model",
         [](Wavelore::Episode& episode) { episode.setLanguage(FeedLanguage::german); }},
        {"no media", [](Wavelore::Episode& episode) { episode.setAudioFileName(std::nullopt); }},
        {"no words heard", [this](Wavelore::Episode&) { speech.words.clear(); }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Wavelore::Episode* episode = addMediaEpisode(addFeed(QStringLiteral("Feed")), toneMp3(6));
        // Taken before `prepare`, because one case clears the file name and `mediaPath`
        // dereferences the URL without a check.
        const QString path = mediaPath(*episode);
        test.prepare(*episode);
        const auto activity = processor->makeActivity(episode->id());
        TestSupport::await(processor->transcribeEpisode(activity));
        EXPECT_TRUE(activity->transcriptionAttempted());
        EXPECT_FALSE(load(path));
        EXPECT_TRUE(processor->activeTranscribers().isEmpty());
    }
    // Only the run that got as far as transcribing listed its activity.
    EXPECT_EQ(processor->processingActivities().size(), 1);
}

TEST_F(TranscriptionTest, FinalisingReadsTheCurrentFilesSizesAndDuration)
{
    make();
    Wavelore::PodcastFeed* feed = addFeed(QStringLiteral("Feed"));
    Wavelore::Episode* episode = addMediaEpisode(feed, toneMp3(6));
    // Plainly wrong values, so the checks below can pass only if both are read anew.
    episode->setAudioByteLength(1);
    episode->setDurationSeconds(999);
    // The kept original is larger and longer; the current file is what listeners get.
    TestSupport::writeFile(Wavelore::keptOriginalPath(mediaPath(*episode)), QByteArray(1 << 20, 'x'));
    clock.advance(std::chrono::minutes(5));
    TestSupport::await(processor->finalizeEpisodeMedia(episode->id()));
    // Six seconds at 64 kbit/s are about 48,000 bytes against 1,048,576 in the kept original, so a
    // size taken from the wrong file would stand out.
    EXPECT_EQ(episode->audioByteLength(), QFileInfo(mediaPath(*episode)).size());
    EXPECT_NEAR(episode->durationSeconds(), 6, 0.1);
    EXPECT_EQ(episode->updatedAt(), clock.now());
    EXPECT_EQ(feed->updatedAt(), clock.now());

    // Media that cannot be read: the sizes stay, the duration becomes 0.
    const qint64 currentSize = episode->audioByteLength();
    ASSERT_TRUE(QFile::remove(mediaPath(*episode)));
    // The two values part ways here: a size that cannot be read keeps its last value, while the
    // length is overwritten with 0.
    TestSupport::await(processor->finalizeEpisodeMedia(episode->id()));
    EXPECT_EQ(episode->audioByteLength(), currentSize);
    EXPECT_EQ(episode->durationSeconds(), 0);

    // Without a feed nothing changes.
    Wavelore::Episode* loose = addEpisode(nullptr, QStringLiteral("Loose"));
    loose->setDurationSeconds(5);
    TestSupport::await(processor->finalizeEpisodeMedia(loose->id()));
    EXPECT_EQ(loose->durationSeconds(), 5);
    EXPECT_EQ(loose->audioByteLength(), 1000);
}

TEST_F(TranscriptionTest, NeitherTheDeviceIdentifierNorATranscriptReachesTheLog)
{
    TestSupport::FakeHttpServer server([](const TestSupport::FakeHttpServer::Request&) {
        return TestSupport::FakeHttpServer::text(500, "<html>broken</html>", "text/html");
    });
    settings.setString(Wavelore::ChapterService::kBaseURLKey, server.baseUrl());
    // Fetched up front, so that the exact text is known when the log is searched for it.
    const QString deviceID = Wavelore::ChapterService::installationID(settings);
    make();
    Wavelore::Episode* episode = addMediaEpisode(addFeed(QStringLiteral("Feed")), toneMp3(6));

    ProcessingFixture::LogCapture log;
    TestSupport::await(processor->transcribeEpisode(processor->makeActivity(episode->id())));
    const auto record = load(mediaPath(*episode));
    // The record has to exist, or there would have been no transcript that could show up in the
    // log.
    ASSERT_TRUE(record);
    EXPECT_THROW(TestSupport::await(processor->requestServiceChapters(record->segments, QStringLiteral("prompt"))),
                 Wavelore::ChapterServiceError);
    // The same failing server answers here, but this call has to deal with the error itself: an
    // exception would fail the test.
    TestSupport::await(processor->refreshChapterUsage());

    // Without this check an empty log would pass the search below and prove nothing.
    EXPECT_FALSE(log.lines().isEmpty());
    for (const QString& needle : {deviceID, deviceID.toLower(), kSecretWords, QStringLiteral("goodbye")}) {
        EXPECT_FALSE(log.joined().contains(needle, Qt::CaseInsensitive)) << needle.toStdString();
    }
}

} // namespace

namespace {

TEST_F(TranscriptionTest, WithoutAChapterServiceTheStepIsSkippedWithOneNoteAndTheTranscriptIsKept)
{
    settings.remove(Wavelore::ChapterService::kBaseURLKey);
    make();
    Wavelore::PodcastFeed* feed = addFeed(QStringLiteral("Feed"));
    ProcessingFixture::LogCapture log;
    // Two episodes under one log capture: each activity carries the note, yet the log may mention
    // it once.
    for (const QString& title : {QStringLiteral("One"), QStringLiteral("Two")}) {
        Wavelore::Episode* episode = addMediaEpisode(feed, toneMp3(6));
        episode->setTitle(title);
        const auto activity = processor->makeActivity(episode->id());
        // No transcription was run beforehand, so the record checked below comes from this call,
        // which transcribes before it finds that there is no service.
        TestSupport::await(processor->generateChaptersIfNeeded(activity, false));
        EXPECT_NE(activity->phase(), Wavelore::ProcessingActivity::Phase::failed) << title.toStdString();
        EXPECT_EQ(activity->message(), Wavelore::ChapterService::notSetUpNote());
        EXPECT_TRUE(processor->processingStatusText(*activity).endsWith(Wavelore::ChapterService::notSetUpNote()));
        const auto record = load(mediaPath(*episode));
        ASSERT_TRUE(record) << title.toStdString();
        EXPECT_FALSE(record->segments.isEmpty());
        EXPECT_TRUE(record->chapters.isEmpty());
    }
    // `filter` keeps the lines containing the word, so one line for two episodes means the second
    // added none.
    EXPECT_EQ(log.lines().filter(QStringLiteral("chapter")).size(), 1) << log.joined().toStdString();
    EXPECT_TRUE(log.lines().filter(QStringLiteral("chapter generation failed")).isEmpty());
}

} // namespace
