/*
 * Runs Transcriber end to end on real media files and checks the lines, progress, flags and error
 * messages it publishes. Tests of exact values use a fake engine that is given its utterances and
 * failure point in advance, while tests of timing on real speech use the PocketSphinx engine and
 * its packaged recordings. A test builds or locates its media, hands the engine to the transcriber
 * by pointer, awaits the run and then reads the transcriber's state. The engine is declared first
 * so that it outlives the transcriber using it. The last test also feeds the transcribed lines to
 * segmentsAfterCuts, tying word end times to what remains after a cut.
 */
#include "TallyloomKit/Transcriber.h"

#include "Platform/Error.h"
#include "Platform/Speech/PocketSphinxEngine.h"
#include "Platform/Speech/SpeechEngine.h"

#include "support/FakeSpeechEngine.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

using namespace Tallyloom;
using Platform::Speech::RecognitionSession;
using Platform::Speech::SpeechEngine;
using Platform::Speech::Utterance;
using TestSupport::FakeSpeechEngine;

namespace {

// The length becomes part of the name, so tone(2) yields "tone-2.wav", which the first test
// expects back from fileName(). The tone is made at 22050 Hz on purpose of no match with the
// recogniser's rate, so a run has to resample it.
QString tone(double seconds)
{
    return TestSupport::fixtureMedia(QStringLiteral("tone-%1.wav").arg(seconds),
                                     {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("sine=frequency=440:sample_rate=22050:duration=%1").arg(seconds)});
}

// The one input is a generated picture, so the file is valid media that opens normally yet holds
// no sound stream. That separates the missing audio track from the case of a file that is not
// media at all.
QString videoWithoutAudio()
{
    return TestSupport::fixtureMedia(QStringLiteral("picture-only.mp4"),
                                     {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("testsrc=size=64x48:rate=10:duration=1"), QStringLiteral("-c:v"),
                                      QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast")});
}

// Every value a property takes, in order.
struct Recorder {
    std::vector<double> progress;
    std::vector<bool> transcribing;
    // Connect before transcribe() is called, or the first changes are missed. The lambdas hold
    // this object's address, so a Recorder must not be copied or moved while the transcriber can
    // still emit.
    explicit Recorder(Transcriber& transcriber)
    {
        QObject::connect(&transcriber, &Transcriber::progressChanged, [this](double p) { progress.push_back(p); });
        QObject::connect(&transcriber, &Transcriber::isTranscribingChanged,
                         [this](bool t) { transcribing.push_back(t); });
    }
};

} // namespace

TEST(Transcriber, SuccessfulRunPublishesTrimmedLinesProgressAndEndsAtOne)
{
    FakeSpeechEngine engine;
    // Each entry is a text with its start and end in seconds. In a 2 s file the end at 0.5 gives
    // progress 0.5 / 2 = 0.25, and the end at 2.0 gives 1.0, which is held to 0.99 until the run
    // has finished. Had the blank entry counted, 0.8 / 2 = 0.4 would show up between them.
    engine.script = {{QStringLiteral("  hello there \n"), 0.2, 0.5},
                     {QStringLiteral("   "), 0.6, 0.8},
                     {QStringLiteral("general kenobi"), 1.0, 2.0}};
    Transcriber transcriber(&engine);
    Recorder recorder(transcriber);
    QSignalSpy appended(&transcriber, &Transcriber::segmentAppended);

    TestSupport::await(transcriber.transcribe(tone(2), QStringLiteral("en-US")));

    EXPECT_FALSE(transcriber.isTranscribing());
    EXPECT_FALSE(transcriber.errorMessage().has_value());
    EXPECT_EQ(transcriber.fileName(), QStringLiteral("tone-2.wav"));
    ASSERT_EQ(transcriber.segments().size(), 2);
    EXPECT_EQ(transcriber.segments()[0].text, QStringLiteral("hello there"));
    EXPECT_DOUBLE_EQ(transcriber.segments()[0].start, 0.2);
    EXPECT_EQ(transcriber.segments()[1].text, QStringLiteral("general kenobi"));
    // One signal for each kept line: the blank entry must not be announced either, or a listener
    // building its own list would drift from segments().
    EXPECT_EQ(appended.count(), 2);
    // The blank result changes nothing; the last one ends at the file's end and is capped.
    EXPECT_EQ(recorder.progress, (std::vector<double>{0.25, 0.99, 1.0}));
    EXPECT_EQ(recorder.transcribing, (std::vector<bool>{true, false}));
    // The audio reached the recogniser at 16 kHz.
    EXPECT_NEAR(engine.samplesFed.load(), 2 * SpeechEngine::kSampleRate, 100);
}

// The rows fail for different reasons: no such file, a file that is not media, media without
// sound, and good audio in a locale the fake engine does not serve. The outcome must be the same
// for all: idle, a message, no lines and progress 0.
TEST(Transcriber, FailuresEndTheRunWithTheirMessage)
{
    QTemporaryDir dir;
    const QString notMedia = dir.filePath(QStringLiteral("notes.txt"));
    TestSupport::writeFile(notMedia, "plain text, not audio");
    const struct {
        QString path;
        QString locale;
        QString messagePart;
    } cases[] = {
        {dir.filePath(QStringLiteral("missing.mp3")), QStringLiteral("en-US"), QStringLiteral("missing.mp3")},
        {notMedia, QStringLiteral("en-US"), QStringLiteral("notes.txt")},
        {videoWithoutAudio(), QStringLiteral("en-US"), QStringLiteral("picture-only.mp4 has no audio track")},
        {tone(1), QStringLiteral("de-DE"), QStringLiteral("de-DE")},
    };
    for (const auto& c : cases) {
        FakeSpeechEngine engine;
        // Bait: a run that wrongly got as far as recognising would publish this line and fail the
        // check for empty segments below.
        engine.script = {{QStringLiteral("never"), 0, 0.5}};
        Transcriber transcriber(&engine);
        TestSupport::await(transcriber.transcribe(c.path, c.locale));
        EXPECT_FALSE(transcriber.isTranscribing());
        // Has to be an ASSERT, since the next line dereferences the optional.
        ASSERT_TRUE(transcriber.errorMessage().has_value()) << c.path.toStdString();
        EXPECT_TRUE(transcriber.errorMessage()->contains(c.messagePart)) << transcriber.errorMessage()->toStdString();
        EXPECT_TRUE(transcriber.segments().isEmpty());
        EXPECT_EQ(transcriber.progress(), 0);
    }
}

TEST(Transcriber, RecogniserFailureKeepsTheLinesReadSoFarAndTheLastProgress)
{
    FakeSpeechEngine engine;
    engine.script = {{QStringLiteral("first"), 0.1, 0.5}, {QStringLiteral("second"), 1.5, 1.9}};
    // The failure falls between the two utterances, after the first ends at 0.5 and before the
    // second starts at 1.5, so exactly one line has been published by then.
    engine.failAtSeconds = 1.2;
    Transcriber transcriber(&engine);
    TestSupport::await(transcriber.transcribe(tone(2), QStringLiteral("en-US")));
    EXPECT_EQ(transcriber.errorMessage(), QStringLiteral("The recogniser broke down."));
    ASSERT_EQ(transcriber.segments().size(), 1);
    EXPECT_EQ(transcriber.segments()[0].text, QStringLiteral("first"));
    // 0.5 / 2 from the first line. A failed run neither falls back to 0 nor jumps to the 1 that
    // marks a completed one.
    EXPECT_DOUBLE_EQ(transcriber.progress(), 0.25);
    EXPECT_FALSE(transcriber.isTranscribing());
}

TEST(Transcriber, SecondRunStartsFromAnEmptyTranscriptAndClearsTheError)
{
    FakeSpeechEngine engine;
    engine.script = {{QStringLiteral("words"), 0.1, 0.5}};
    Transcriber transcriber(&engine);
    TestSupport::await(transcriber.transcribe(tone(1), QStringLiteral("en-US")));
    ASSERT_EQ(transcriber.segments().size(), 1);

    // The locale is refused, so this run adds no lines of its own. An empty transcript afterwards
    // therefore shows that the line of the first run was cleared, even though the new run failed.
    TestSupport::await(transcriber.transcribe(tone(1), QStringLiteral("xx-XX")));
    EXPECT_TRUE(transcriber.errorMessage().has_value());
    EXPECT_TRUE(transcriber.segments().isEmpty());

    // Connected after the failed run, so it records the third run alone. The value is read inside
    // the signal, and the single nullopt expected means the old error is cleared once and the
    // successful end does not announce it again.
    std::vector<std::optional<QString>> errorsSeen;
    QObject::connect(&transcriber, &Transcriber::errorMessageChanged,
                     [&] { errorsSeen.push_back(transcriber.errorMessage()); });
    TestSupport::await(transcriber.transcribe(tone(1), QStringLiteral("en-US")));
    EXPECT_FALSE(transcriber.errorMessage().has_value());
    EXPECT_EQ(errorsSeen, (std::vector<std::optional<QString>>{std::nullopt}));
    // One line, not two: the transcript is replaced by a new run, not added to.
    EXPECT_EQ(transcriber.segments().size(), 1);
    EXPECT_EQ(transcriber.progress(), 1);
}

TEST(Transcriber, AudioOfUnknownOrZeroLengthNeverMovesProgressBeforeTheEnd)
{
    // A length of 0 s makes a WAV file with no samples, so there is no duration to divide an
    // utterance's end by.
    const QString empty = TestSupport::fixtureMedia(
        QStringLiteral("empty.wav"), {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("anullsrc=r=16000:cl=mono"), QStringLiteral("-t"), QStringLiteral("0")});
    FakeSpeechEngine engine;
    // The fake still reports a line ending at 0.5 s, which would move progress if the zero length
    // were used in the division. The line itself must be kept.
    engine.script = {{QStringLiteral("ghost"), 0, 0.5}};
    Transcriber transcriber(&engine);
    Recorder recorder(transcriber);
    TestSupport::await(transcriber.transcribe(empty, QStringLiteral("en-US")));
    // The streamed part is evaluated only when the expectation fails, which is when the optional
    // holds a message, so the dereference is valid there.
    EXPECT_FALSE(transcriber.errorMessage().has_value()) << transcriber.errorMessage()->toStdString();
    EXPECT_EQ(transcriber.segments().size(), 1);
    EXPECT_EQ(recorder.progress, (std::vector<double>{1.0}));
}

TEST(Transcriber, CancelEndsTheRunWithAMessage)
{
    FakeSpeechEngine engine;
    Transcriber transcriber(&engine);
    auto running = transcriber.transcribe(tone(30), QStringLiteral("en-US"));
    // Checked before anything is awaited: the flag is already set when transcribe() returns, so a
    // caller can rely on it at once.
    EXPECT_TRUE(transcriber.isTranscribing());
    // Cancelling does not replace waiting. The run still has to be awaited, and the state below is
    // settled only after that.
    transcriber.cancel();
    TestSupport::await(std::move(running));
    EXPECT_FALSE(transcriber.isTranscribing());
    EXPECT_EQ(transcriber.errorMessage(), QStringLiteral("The operation was cancelled."));
    // Shows that the feeding itself stopped early. A run that read all 30 s and merely dropped its
    // result would reach the full 480000 samples.
    EXPECT_LT(engine.samplesFed.load(), 30.0 * SpeechEngine::kSampleRate);
}

TEST(Transcriber, DestroyingATranscriberMidRunStopsTheWorkSafely)
{
    FakeSpeechEngine engine;
    // Held by pointer so that it can be destroyed while its run is still pending. The engine stays
    // on the stack and outlives both.
    auto transcriber = std::make_unique<Transcriber>(&engine);
    auto running = transcriber->transcribe(tone(30), QStringLiteral("en-US"));
    transcriber.reset();
    // Awaited after the transcriber is gone: the pending run must still come to an end without its
    // object, or this wait would not be satisfied. The sample count then shows it ended before the
    // whole tone was fed.
    TestSupport::await(std::move(running));
    EXPECT_LT(engine.samplesFed.load(), 30.0 * SpeechEngine::kSampleRate);
}

TEST(Transcriber, RecognisesTheSpokenWordsOfARecording)
{
    const QString recording =
        QStringLiteral("/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0880.wav");
    // A missing package fails the test instead of skipping it, so the recordings are a requirement
    // of the test environment.
    ASSERT_TRUE(QFileInfo::exists(recording)) << "pocketsphinx-testdata is not installed";
    // The packaged model only: a user's own models must not change what this test hears.
    Platform::Speech::PocketSphinxEngine engine({QStringLiteral("/usr/share/pocketsphinx/model")});
    Transcriber transcriber(&engine);
    // en-GB has no model of its own and is served by the en-US one.
    TestSupport::await(transcriber.transcribe(recording, QStringLiteral("en-GB")));
    ASSERT_FALSE(transcriber.errorMessage().has_value()) << transcriber.errorMessage()->toStdString();
    ASSERT_FALSE(transcriber.segments().isEmpty());
    QStringList lines;
    // The recogniser may split the sentence over several lines. Joining them with spaces lets a
    // phrase be found even when it runs across a split.
    for (const TallyloomSegment& segment : transcriber.segments()) {
        lines.append(segment.text);
    }
    // "he was not an ill disposed young man"
    const QString heard = lines.join(QLatin1Char(' '));
    // Two fragments are checked, not the whole sentence, so a word misheard between them does not
    // fail the test.
    EXPECT_TRUE(heard.contains(QStringLiteral("he was not"))) << heard.toStdString();
    EXPECT_TRUE(heard.contains(QStringLiteral("young man"))) << heard.toStdString();
    EXPECT_LT(transcriber.segments()[0].start, 0.6);
    EXPECT_EQ(transcriber.progress(), 1);
}

// Two files transcribed one after the other by one engine (its loaded decoder reused): the
// second file's lines start at its own beginning, not where the first file ended.
TEST(Transcriber, FilesTranscribedInARowEachStartAtTheirOwnBeginning)
{
    const QString folder = QStringLiteral("/usr/share/pocketsphinx/test/data/librivox/");
    const QStringList recordings = {folder + QStringLiteral("sense_and_sensibility_01_austen_64kb-0880.wav"),
                                    folder + QStringLiteral("sense_and_sensibility_01_austen_64kb-0930.wav")};
    // Declared outside the loop, as is the transcriber: a new engine for each file would have no
    // state to carry over and the test would prove nothing.
    Platform::Speech::PocketSphinxEngine engine({QStringLiteral("/usr/share/pocketsphinx/model")});
    Transcriber transcriber(&engine);
    for (const QString& recording : recordings) {
        ASSERT_TRUE(QFileInfo::exists(recording)) << "pocketsphinx-testdata is not installed";
        const double duration = TestSupport::ffprobeDuration(recording);
        TestSupport::await(transcriber.transcribe(recording, QStringLiteral("en-US")));
        ASSERT_FALSE(transcriber.segments().isEmpty()) << recording.toStdString();
        // If the decoder's clock ran on, the second file's first line would start at about the
        // first file's length plus its own offset. This bound catches that on the first line, and
        // the comparison with the duration below covers the others.
        EXPECT_LT(transcriber.segments().front().start, 0.8) << recording.toStdString();
        for (const TallyloomSegment& segment : transcriber.segments()) {
            EXPECT_LE(segment.start, duration) << recording.toStdString();
        }
    }
}

// A video whose sound track begins 2 s after its picture (its first stamp at 2 s), the words 3 s
// into the sound: the real recogniser's lines are timed from the video's start, where a player
// shows them (the words from 5 s), not from the sound's first sample.
TEST(Transcriber, LinesOfAVideoWhoseSoundStartsLateAreTimedFromTheVideosStart)
{
    const QString recording =
        QStringLiteral("/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0930.wav");
    ASSERT_TRUE(QFileInfo::exists(recording)) << "pocketsphinx-testdata is not installed";
    QTemporaryDir work;
    const QString sound = work.filePath(QStringLiteral("sound.wav"));
    // Puts 3000 ms of silence before the words in all channels, so the words begin 3 s into the
    // sound track itself.
    const auto delayed = TestSupport::runProcess(
        QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), recording,
                                   QStringLiteral("-af"), QStringLiteral("adelay=3000:all=1"), sound});
    ASSERT_EQ(delayed.exitCode, 0) << delayed.standardError.toStdString();
    const QString video = work.filePath(QStringLiteral("late microphone.mp4"));
    // The offset of 2 s applies to the input that follows it, so it must stay directly before the
    // sound's input and after the picture's. The picture lasts 2 s longer than the sound file so
    // that it covers the delayed track to its end.
    const auto made = TestSupport::runProcess(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
         QStringLiteral("-i"), QStringLiteral("testsrc=size=64x48:rate=25:duration=%1")
                                   .arg(TestSupport::ffprobeDuration(sound) + 2),
         QStringLiteral("-itsoffset"), QStringLiteral("2"), QStringLiteral("-i"), sound, QStringLiteral("-c:v"),
         QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-c:a"),
         QStringLiteral("aac"), video});
    ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    // Checks the fixture before the recogniser runs, so a file whose sound begins at 0 is reported
    // as such and not as a wrongly timed line.
    ASSERT_GT(TestSupport::decodedAudio(video).startTime, 1.9) << "the sound track starts late";

    Platform::Speech::PocketSphinxEngine engine({QStringLiteral("/usr/share/pocketsphinx/model")});
    Transcriber transcriber(&engine);
    TestSupport::await(transcriber.transcribe(video, QStringLiteral("en-US")));
    ASSERT_FALSE(transcriber.errorMessage().has_value()) << transcriber.errorMessage()->toStdString();
    ASSERT_FALSE(transcriber.segments().isEmpty());
    // "he might even have been made amiable himself"
    const TallyloomSegment& first = transcriber.segments().front();
    EXPECT_TRUE(first.text.startsWith(QStringLiteral("he might"))) << first.text.toStdString();
    // 2 s of late start plus 3 s of silence. Times counted from the sound's first sample would put
    // this line near 3 s, and the upper bound keeps the offset from being added twice, which would
    // give about 7 s.
    EXPECT_GE(first.start, 5.0);
    EXPECT_LT(first.start, 5.8);
}

// A recogniser that places a line past the end of the audio is held to the measured duration.
TEST(Transcriber, LinesNeverStartBeyondTheMeasuredDuration)
{
    FakeSpeechEngine engine;
    // In a 2 s file the second line lies wholly outside the audio. It must still be kept, with its
    // start brought back to 2.0 at most, while the first keeps its exact start.
    engine.script = {{QStringLiteral("inside"), 0.5, 1.0}, {QStringLiteral("beyond"), 3.97, 4.5}};
    Transcriber transcriber(&engine);
    TestSupport::await(transcriber.transcribe(tone(2), QStringLiteral("en-US")));
    ASSERT_EQ(transcriber.segments().size(), 2);
    EXPECT_DOUBLE_EQ(transcriber.segments()[0].start, 0.5);
    EXPECT_LE(transcriber.segments()[1].start, 2.0);
}

// Three read passages with a second of silence before the middle one and three seconds after
// it, as in an episode whose sponsor read is followed by a pause. Each line ends where the
// recogniser heard its last word, so once the middle passage is cut out its lines go with it:
// the pause after it is not taken for the read.
TEST(Transcriber, LinesEndWhereTheirWordsEndSoACutReadDoesNotLastIntoThePauseAfterIt)
{
    const QString folder = QStringLiteral("/usr/share/pocketsphinx/test/data/librivox/");
    const QStringList passages = {folder + QStringLiteral("sense_and_sensibility_01_austen_64kb-0870.wav"),
                                  folder + QStringLiteral("sense_and_sensibility_01_austen_64kb-0880.wav"),
                                  folder + QStringLiteral("sense_and_sensibility_01_austen_64kb-0930.wav")};
    QList<double> lengths;
    for (const QString& passage : passages) {
        ASSERT_TRUE(QFileInfo::exists(passage)) << "pocketsphinx-testdata is not installed";
        lengths.append(TestSupport::ffprobeDuration(passage));
    }
    QTemporaryDir work;
    const QString episode = work.filePath(QStringLiteral("episode.wav"));
    // The filter joins the inputs by their order on the command line: passage, 1 s of silence,
    // passage, 3 s of silence, passage. The sums below depend on that order and on those two
    // silences, so change them together.
    const auto made = TestSupport::runProcess(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), passages[0], QStringLiteral("-f"),
         QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("anullsrc=r=16000:cl=mono:d=1"),
         QStringLiteral("-i"), passages[1], QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("anullsrc=r=16000:cl=mono:d=3"), QStringLiteral("-i"), passages[2],
         QStringLiteral("-filter_complex"), QStringLiteral("[0:a][1:a][2:a][3:a][4:a]concat=n=5:v=0:a=1"),
         QStringLiteral("-ar"), QStringLiteral("16000"), QStringLiteral("-ac"), QStringLiteral("1"), episode});
    ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    // With passages of 5, 4 and 6 s, for example, the read runs from 6 to 10, speech resumes at 13
    // and the episode ends at 13 + 6 = 19, the value later passed as the uncut end.
    const double readStart = lengths[0] + 1;
    const double readEnd = readStart + lengths[1];
    const double resumed = readEnd + 3;

    Platform::Speech::PocketSphinxEngine engine({QStringLiteral("/usr/share/pocketsphinx/model")});
    Transcriber transcriber(&engine);
    TestSupport::await(transcriber.transcribe(episode, QStringLiteral("en-US")));
    ASSERT_FALSE(transcriber.errorMessage().has_value()) << transcriber.errorMessage()->toStdString();

    // Lines are remembered by id because cutting shifts the starts of later lines but leaves their
    // ids alone.
    QList<QUuid> read;
    QList<QUuid> after;
    for (const TallyloomSegment& line : transcriber.segments()) {
        // Without an end a line lasts until the next one starts. The read's last line would then
        // reach through the pause, well past the cut, and stay visible.
        ASSERT_TRUE(line.end.has_value()) << line.text.toStdString();
        // The 0.3 s allowed here and for the line's end equals the margin of the cut made below. A
        // line accepted as part of the read thus lies wholly inside the cut, so the three margins
        // must change together.
        if (line.start >= readStart - 0.3 && line.start < readEnd) {
            read.append(line.id);
            EXPECT_LE(*line.end, readEnd + 0.3) << "the read's line \"" << line.text.toStdString()
                                                << "\" ends in the pause after it, at " << *line.end;
        } else if (line.start >= resumed - 0.3) {
            after.append(line.id);
        }
    }
    // With no lines collected, the loop over the shown lines would pass without having tested
    // anything.
    ASSERT_FALSE(read.isEmpty()) << "the recogniser heard the middle passage";
    ASSERT_FALSE(after.isEmpty()) << "the recogniser heard the passage after the pause";

    // The person cuts the read, a little generously, and none of the pause after it.
    const TallyloomSegments shown =
        segmentsAfterCuts(transcriber.segments(), {{readStart - 0.3, readEnd + 0.3}}, resumed + lengths[2]);
    for (const TallyloomSegment& line : shown) {
        EXPECT_FALSE(read.contains(line.id)) << "\"" << line.text.toStdString() << "\" of the cut read is shown at "
                                             << line.start;
    }
    // Guards against the opposite error: dropping every line would also hide the read. One
    // surviving line from the last passage is enough.
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](const TallyloomSegment& line) {
        return after.contains(line.id);
    })) << "the passage after the pause is shown";
}
