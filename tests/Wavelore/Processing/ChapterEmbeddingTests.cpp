/*
 * Runs the processing steps that put chapters and pictures into media files and judges the results
 * from outside, with mutagen, eyeD3 and ffprobe, as well as with the program's own tag parser.
 * Fixture tests prepare an episode, await a step by the episode's id and then compare both the
 * episode record and the file. Some of them hold the thread pool, start a step, change the
 * description and let go, to see which text was read. The later tests call the tag functions
 * directly on files in temporary folders, without an episode.
 */
#include "ProcessingFixture.h"

#include "CuemarkKit/ChapterLoader.h"
#include "CuemarkKit/CuemarkChapter.h"
#include "CuemarkKit/ID3Service.h"
#include "Platform/Media/MediaInput.h"
#include "Platform/Media/MediaProbe.h"
#include "SnipwiseKit/SnipwiseStore.h"
#include "Wavelore/Processing/ChapterEmbedding.h"
#include "Wavelore/Processing/EpisodeTools.h"
#include "Wavelore/Storage/KeptOriginal.h"
#include "support/ChapterTags.h"
#include "support/MediaFixtures.h"
#include "support/OtherTaggers.h"

#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QScopeGuard>

using ProcessingFixture::audioMd5;
using ProcessingFixture::ffprobeChapters;
using ProcessingFixture::toneMp3;
using TestSupport::pngOfColour;
using TestSupport::readFile;
using TestSupport::runProcess;
namespace ChapterEmbedding = Wavelore::ChapterEmbedding;

namespace {

// Yields three chapters, at 0, 2000 and 4000 ms; the first and last lines carry no time and must
// be left out. All three starts lie within the six-second tone most tests use.
const QString kDescription = QStringLiteral("Show notes for today.\n0:00 Intro\n0:02 Part two\n0:04 Ending\nThanks!");

// Asks an outside tag library, through a script, what the file holds. Output that is not JSON
// gives an empty object, so the comparisons of a caller expecting chapters or pictures fail as
// well as the exit code check here.
QJsonObject judge(const QString& command, const QString& path)
{
    const auto result =
        runProcess(TestSupport::python3(),
                   {TestSupport::sourceDir() + QStringLiteral("/tests/CuemarkKit/id3_judge.py"), command, path});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    return QJsonDocument::fromJson(result.standardOutput).object();
}

QStringList titles(const QJsonObject& judged)
{
    QStringList found;
    for (const QJsonValue& chapter : judged[QStringLiteral("chapters")].toArray()) {
        // A chapter without a title adds an empty string instead of being skipped, so the list
        // keeps one entry per chapter.
        found.append(chapter[QStringLiteral("title")].toString());
    }
    return found;
}

class ChapterEmbeddingTest : public ProcessingFixture::ProcessingTest {
protected:
    // The tests below expect true where the description has chapter lines and false where it has
    // none, even if the file brings chapters. Whether the episode has chapters of its own is a
    // separate finding, read from hasOriginalChapters().
    bool detect(Wavelore::Episode& episode)
    {
        return TestSupport::await(processor->detectOriginalChapters(episode.id()));
    }
    // Gives the file chapters of its own, as a download that brings a chapter tag would.
    void giveOwnChapters(const QString& path, const QString& text)
    {
        // ASSERT leaves only this helper: the calling test records the failure but carries on.
        ASSERT_TRUE(TestSupport::writeChapterLines(path, text));
    }
    // Gives the episode these chapters in its list, as the processing would have made them.
    void listChapters(Wavelore::Episode& episode, const QList<std::pair<qint64, QString>>& chapters)
    {
        Wavelore::EpisodeChapters list;
        list.ownChaptersTaken = true;
        // Starts are in milliseconds, so {3000, "B"} begins three seconds in. The entries keep the
        // caller's order; nothing sorts them here.
        for (const auto& [start, title] : chapters) {
            Wavelore::ListedChapter listed;
            listed.startMs = start;
            listed.title = title;
            listed.origin = Wavelore::ChapterOrigin::generated;
            list.chapters.append(listed);
        }
        episode.setChapterList(list);
    }
};

TEST_F(ChapterEmbeddingTest, DescriptionChaptersAndThumbnailGoIntoTheMp3WithItsAudioUntouched)
{
    makeProcessor();
    Wavelore::Episode* episode = addMediaEpisode(addFeed(QStringLiteral("Feed")), toneMp3(6));
    episode->setEpisodeDescription(kDescription);
    addThumbnail(*episode);
    const QString path = mediaPath(*episode);
    // A digest of the audio alone, because the tag changes the bytes of the file as a whole while
    // the sound must stay the same.
    const QByteArray audioBefore = audioMd5(path);

    EXPECT_TRUE(detect(*episode));
    EXPECT_TRUE(episode->hasOriginalChapters());
    // The tag changes the file's size, so the length kept with the episode has to be the one after
    // the rewrite.
    EXPECT_EQ(episode->audioByteLength(), QFileInfo(path).size());
    EXPECT_EQ(audioMd5(path), audioBefore);

    const QJsonObject mutagen = judge(QStringLiteral("mutagen-read"), path);
    EXPECT_EQ(titles(mutagen),
              (QStringList{QStringLiteral("Intro"), QStringLiteral("Part two"), QStringLiteral("Ending")}));
    for (const QJsonValue& chapter : mutagen[QStringLiteral("chapters")].toArray()) {
        // The thumbnail is expected once in each chapter and, checked below, once for the whole
        // file.
        EXPECT_EQ(chapter[QStringLiteral("pictures")].toArray().size(), 1);
    }
    EXPECT_EQ(mutagen[QStringLiteral("tocs")].toArray().size(), 1);
    EXPECT_EQ(mutagen[QStringLiteral("pictures")].toArray().size(), 1);
    // The line "0:02 Part two" becomes a start of 2000 ms.
    EXPECT_EQ(mutagen[QStringLiteral("chapters")].toArray()[1][QStringLiteral("start")].toInt(), 2000);

    // A second, independent library has to agree, so that the tag is not merely readable by the
    // first one.
    const QJsonObject eyed3 = judge(QStringLiteral("eyed3-read"), path);
    EXPECT_EQ(titles(eyed3), titles(mutagen));
    EXPECT_TRUE(eyed3[QStringLiteral("chapters")].toArray()[0][QStringLiteral("hasPicture")].toBool());
    EXPECT_EQ(eyed3[QStringLiteral("images")].toInt(), 1);
}

TEST_F(ChapterEmbeddingTest, ChaptersTheFileBringsWinOverTheDescription)
{
    makeProcessor();
    Wavelore::Episode* episode = addMediaEpisode(addFeed(QStringLiteral("Feed")), toneMp3(6));
    // Two chapters against the description's three, with the second at 3 s instead of 2 s, so that
    // count, time and title each tell the sources apart.
    giveOwnChapters(mediaPath(*episode), QStringLiteral("0:00 Own start\n0:03 Own end"));
    episode->setEpisodeDescription(kDescription);
    addThumbnail(*episode);

    EXPECT_TRUE(detect(*episode));
    EXPECT_TRUE(episode->hasOriginalChapters());
    const auto chapters = ffprobeChapters(mediaPath(*episode));
    ASSERT_EQ(chapters.size(), 2);
    EXPECT_EQ(chapters[1].first, 3.0);
    EXPECT_EQ(chapters[1].second, QStringLiteral("Own end"));
    // The file's chapters winning does not stop the thumbnail from being added.
    EXPECT_EQ(judge(QStringLiteral("mutagen-read"), mediaPath(*episode))[QStringLiteral("pictures")].toArray().size(),
              1);
}

// The description's chapter lines are read on the thread pool, not by the main thread while it
// starts the step: with the pool held, the description the episode holds once the pool is free
// again is the one whose lines are taken, into the list and into the file.
TEST_F(ChapterEmbeddingTest, DescriptionChapterLinesAreReadOnThePoolFromTheDescriptionInForce)
{
    makeProcessor();
    Wavelore::Episode* episode = addMediaEpisode(addFeed(QStringLiteral("Feed")), toneMp3(6));
    episode->setEpisodeDescription(kDescription);
    const QUuid id = episode->id();

    // Held through a pointer so that reset() can end the hold in the middle of the test.
    auto held = std::make_unique<TestSupport::ThreadPoolHold>();
    // A QCoro task starts running when it is called and returns at its first suspension. The
    // change of description on the next line therefore falls after the start of the step but
    // before the pool can do any work.
    QCoro::Task<bool> detecting = processor->detectOriginalChapters(id);
    episode->setEpisodeDescription(QStringLiteral("Corrected notes.\n0:00 Opening\n0:03 Closing"));
    held.reset();

    EXPECT_TRUE(TestSupport::await(std::move(detecting)));
    QStringList listed;
    // The list and the file are checked separately, since each could have been filled from a
    // different version of the description. The old text would give three entries, the new one
    // gives two.
    for (const Wavelore::ListedChapter& chapter : episode->chapterList().inForce()) {
        listed.append(QString::number(chapter.startMs) + u' ' + chapter.title);
    }
    EXPECT_EQ(listed, (QStringList{QStringLiteral("0 Opening"), QStringLiteral("3000 Closing")}));
    const auto chapters = ffprobeChapters(mediaPath(*episode));
    ASSERT_EQ(chapters.size(), 2);
    EXPECT_EQ(chapters[1].first, 3.0);
    EXPECT_EQ(chapters[1].second, QStringLiteral("Closing"));
}

// The steps that take a description's chapter lines leave the lines the served chapters read
// kept with the episode, read on the thread pool from the description in force: the sponsor step
// and the feed after them find them there instead of reading megabytes on the main thread.
TEST_F(ChapterEmbeddingTest, StepsTakingDescriptionLinesKeepTheServedLinesOfTheDescriptionInForce)
{
    // detectOriginalChapters() returns a task with a bool, so it is wrapped in a coroutine to give
    // both steps one signature. The captured pointer lives in the lambda, not in the coroutine's
    // frame, so this table has to outlive the running task.
    const std::vector<std::pair<const char*, std::function<QCoro::Task<>(QUuid)>>> steps{
        {"detectOriginalChapters",
         [this](QUuid id) -> QCoro::Task<> { co_await processor->detectOriginalChapters(id); }},
        {"takeDescriptionChapters", [this](QUuid id) { return processor->takeDescriptionChapters(id); }},
    };
    // Can come after the table because the lambdas look up the processor only when they are
    // called.
    makeProcessor();
    Wavelore::PodcastFeed* feed = addFeed(QStringLiteral("Feed"));
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        // A fresh episode for each step, so lines kept by the first step cannot satisfy the checks
        // of the second.
        Wavelore::Episode* episode = addMediaEpisode(feed, toneMp3(6));
        episode->setEpisodeDescription(kDescription);
        const QUuid id = episode->id();
        {
            TestSupport::ThreadPoolHold held;
            QCoro::Task<> running = step(id);
            episode->setEpisodeDescription(QStringLiteral("Corrected notes.\n0:00 Opening\n0:03 Closing"));
            // Must come before the await: the step needs a pool thread to finish, and waiting with
            // the pool still held would block.
            held.release();
            TestSupport::await(std::move(running));
        }
        const auto kept = episode->keptDescribedChapters();
        ASSERT_TRUE(kept);
        // The kept lines are tied to the text they were read from. Lines of the earlier
        // description would fail here and would number three instead of two.
        EXPECT_TRUE(kept->isFor(episode->episodeDescription()));
        ASSERT_EQ(kept->lines.size(), 2);
        EXPECT_EQ(kept->lines[1].chapter.title, QStringLiteral("Closing"));
    }
}

// The cut editor opens with the chapter lines of the description in force, read on the thread
// pool and kept with the episode, so a long description is not read while the window is awaited.
TEST_F(ChapterEmbeddingTest, TheCutEditorOpensWithTheLinesOfTheDescriptionInForceReadOnThePool)
{
    makeProcessor();
    Wavelore::Episode* episode = addMediaEpisode(addFeed(QStringLiteral("Feed")), toneMp3(6));
    episode->setEpisodeDescription(kDescription);
    const QUuid id = episode->id();
    std::optional<Snipwise::SnipwiseRequest> request;
    {
        TestSupport::ThreadPoolHold held;
        QCoro::Task<std::optional<Snipwise::SnipwiseRequest>> making =
            Wavelore::EpisodeTools::snipwiseRequest(*controller, processor.get(), id);
        // Replaced while the request is being made, so a request built from text taken at the call
        // would carry the three old chapters.
        episode->setEpisodeDescription(QStringLiteral("Corrected notes.\n0:00 Opening\n0:03 Closing"));
        held.release();
        request = TestSupport::await(std::move(making));
    }
    ASSERT_TRUE(request);
    // The editor's text holds only the chapter lines, with minutes padded to two digits: "0:03
    // Closing" becomes "00:03 Closing", and the line of prose is gone.
    EXPECT_EQ(request->chapterText.toStdString(), "00:00 Opening\n00:03 Closing");
    const auto kept = episode->keptDescribedChapters();
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->isFor(episode->episodeDescription()));
}

TEST_F(ChapterEmbeddingTest, WithoutDescriptionChaptersTheFileDecidesAndIsRewrittenOnlyForAThumbnail)
{
    makeProcessor();
    struct Case {
        const char* name;
        bool ownChapters;
        bool thumbnail;
        bool rewritten;
        bool hasOriginalChapters;
    };
    // All four combinations of own chapters and thumbnail. The rewritten column equals the
    // thumbnail column, and the last one equals the own chapters.
    const std::vector<Case> cases = {
        {"thumbnail, no chapters: an empty table of contents and the picture", false, true, true, false},
        {"chapters, no thumbnail: nothing written", true, false, false, true},
        {"chapters and a thumbnail: the picture added, the chapters kept", true, true, true, true},
        {"neither", false, false, false, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Wavelore::Episode* episode = addMediaEpisode(addFeed(QStringLiteral("Feed")), toneMp3(6));
        // Starts from the opposite of the expected finding, so a step that leaves the flag alone
        // fails in every case.
        episode->setHasOriginalChapters(!test.hasOriginalChapters);
        if (test.ownChapters) {
            giveOwnChapters(mediaPath(*episode), QStringLiteral("0:00 One\n0:03 Two"));
        }
        if (test.thumbnail) {
            addThumbnail(*episode);
        }
        // Whole-file bytes are compared here, because the point is whether anything was written at
        // all.
        const QByteArray before = readFile(mediaPath(*episode));
        // False even in the cases with chapters in the file, since no description was set.
        EXPECT_FALSE(detect(*episode));
        EXPECT_EQ(episode->hasOriginalChapters(), test.hasOriginalChapters);
        EXPECT_EQ(readFile(mediaPath(*episode)) != before, test.rewritten);
        if (test.thumbnail) {
            const QJsonObject judged = judge(QStringLiteral("mutagen-read"), mediaPath(*episode));
            EXPECT_EQ(judged[QStringLiteral("pictures")].toArray().size(), 1);
            EXPECT_EQ(judged[QStringLiteral("chapters")].toArray().size(), test.ownChapters ? 2 : 0);
        }
    }
}

// Files other programs tagged (several pictures, the back cover first as mutagen and eyeD3 write
// them; an object; UTF-8 text; two artists) with the thumbnail an import makes of them: the
// processing's chapter write keeps every picture with its bytes, type and description, the object
// and both artists, and the episode's cover is the front cover.
TEST_F(ChapterEmbeddingTest, OtherTaggersPicturesObjectsAndArtistsOutlastTheProcessingsChapterWrite)
{
    makeProcessor();
    QTemporaryDir sources;
    for (const TestSupport::OtherTagger& tagger : TestSupport::otherTaggers()) {
        SCOPED_TRACE(tagger.name);
        // Named after the tagger's command, which keeps the sources apart in the one folder.
        const QString source = sources.filePath(QString::fromLatin1(tagger.command) + QStringLiteral(".mp3"));
        // A fatal failure inside a helper would not end the test by itself; this wrapper does,
        // before an untagged file is used.
        ASSERT_NO_FATAL_FAILURE(TestSupport::writeOtherTag(tagger, toneMp3(6), source));
        Wavelore::PodcastFeed* feed = addFeed(QStringLiteral("Feed"));
        Wavelore::Episode* episode = addMediaEpisode(feed, source);
        episode->setEpisodeDescription(kDescription);
        const QString path = mediaPath(*episode);
        const std::optional<Wavelore::StoredFile> thumbnail =
            TestSupport::await(storage.makeArtworkThumbnail(path, *feed, episode->id()));
        // A thumbnail is expected exactly when the tagger wrote pictures; the taggers without any
        // go through the rest of the loop too.
        ASSERT_EQ(thumbnail.has_value(), tagger.pictures);
        if (thumbnail) {
            episode->setThumbnailFileName(thumbnail->fileName);
            // Judged by colour at one point, with thresholds instead of exact values, which leaves
            // room for scaling and lossy encoding.
            const QColor shown = QImage(thumbnail->url.toLocalFile()).pixelColor(12, 8);
            EXPECT_TRUE(shown.red() > 200 && shown.blue() < 60) << "the front cover, not the back cover";
        }
        // Taken after the thumbnail was made and right before the step, so that a loss found below
        // comes from the chapter write.
        const TestSupport::OutsideReading before = TestSupport::readOutside(path);

        EXPECT_TRUE(detect(*episode));
        EXPECT_EQ(titles(judge(QStringLiteral("mutagen-read"), path)),
                  (QStringList{QStringLiteral("Intro"), QStringLiteral("Part two"), QStringLiteral("Ending")}));
        // The losses are joined into one string, so a failure prints what is missing; an empty
        // string means nothing was lost.
        EXPECT_EQ(TestSupport::lostFromTag(before, path).join(QLatin1Char('\n')).toStdString(), "");
        // The chapters show the front cover too.
        const Cuemark::ID3Service::ParsedTag tag = Cuemark::ID3Service::parseTag(readFile(path));
        if (tagger.pictures) {
            EXPECT_EQ(tag.defaultImage, TestSupport::frontCover());
            // value(0) gives a default chapter when the list is empty, so a missing chapter fails
            // the assertion instead of reading past the end. The direct index below is reached
            // only after that.
            ASSERT_TRUE(tag.chapters.value(0).imageData.has_value());
            const QImage shown = QImage::fromData(*tag.chapters[0].imageData);
            EXPECT_GT(shown.pixelColor(shown.width() / 2, shown.height() / 2).red(), 200);
        }
    }
}

TEST_F(ChapterEmbeddingTest, FilesOtherThanMp3AreNeverRewritten)
{
    makeProcessor();
    const QString m4a =
        TestSupport::fixtureMedia(QStringLiteral("processing-tone-3s.m4a"),
                                  {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                   QStringLiteral("sine=duration=3"), QStringLiteral("-c:a"), QStringLiteral("aac")});
    Wavelore::PodcastFeed* feed = addFeed(QStringLiteral("Feed"));
    Wavelore::Episode* audio = addMediaEpisode(feed, m4a, QStringLiteral("episode.m4a"));
    audio->setEpisodeDescription(kDescription);
    addThumbnail(*audio);
    const QByteArray before = readFile(mediaPath(*audio));
    // The description still has chapter lines, hence true, but they cannot count as the file's own
    // chapters because nothing is written into an M4A. The thumbnail does not lead to a rewrite
    // either.
    EXPECT_TRUE(detect(*audio));
    EXPECT_FALSE(audio->hasOriginalChapters());
    EXPECT_EQ(readFile(mediaPath(*audio)), before);

    // Upper-case MP3 is an MP3.
    Wavelore::Episode* upper = addMediaEpisode(feed, toneMp3(6), QStringLiteral("EPISODE.MP3"));
    upper->setEpisodeDescription(kDescription);
    EXPECT_TRUE(detect(*upper));
    // Three chapters show that the file was really rewritten, so the suffix check ignores case.
    EXPECT_EQ(ffprobeChapters(mediaPath(*upper)).size(), 3);

    // A video-only episode takes its finding from the description alone.
    Wavelore::Episode* video = addEpisode(feed, QStringLiteral("Video"));
    video->setAudioFileName(std::nullopt);
    // The test puts no file of this name in place; the description is enough for the finding.
    video->setVideoFileName(QStringLiteral("video.mp4"));
    video->setEpisodeDescription(kDescription);
    EXPECT_TRUE(detect(*video));
    EXPECT_TRUE(video->hasOriginalChapters());
}

TEST_F(ChapterEmbeddingTest, GeneratedChaptersInACutFileDoNotCountAsTheEpisodesOwn)
{
    makeProcessor();
    // A thumbnail makes the step rewrite the file, and without one it writes nothing. Both ways
    // have to reach the same finding.
    for (bool thumbnail : {false, true}) {
        SCOPED_TRACE(thumbnail ? "with thumbnail" : "without thumbnail");
        Wavelore::Episode* episode = addMediaEpisode(addFeed(QStringLiteral("Feed")), toneMp3(6));
        const QString path = mediaPath(*episode);
        // The uncut original has no chapters; the cut copy carries chapters generated earlier.
        ASSERT_TRUE(QFile::copy(path, Wavelore::keptOriginalPath(path)));
        giveOwnChapters(path, QStringLiteral("0:00 Generated one\n0:03 Generated two"));
        if (thumbnail) {
            addThumbnail(*episode);
        }
        // Set to the wrong finding on purpose: the step has to correct it, not just leave it.
        episode->setHasOriginalChapters(true);
        EXPECT_FALSE(detect(*episode));
        EXPECT_FALSE(episode->hasOriginalChapters());
        // Not counting as the episode's own does not mean removal: the generated chapters stay in
        // the cut file.
        EXPECT_EQ(ffprobeChapters(path).size(), 2);
    }
}

TEST_F(ChapterEmbeddingTest, TheFileIsTakenFromThePlayerBeforeItIsRewritten)
{
    makeProcessor();
    Wavelore::Episode* episode = addMediaEpisode(addFeed(QStringLiteral("Feed")), toneMp3(6));
    playback.url = QUrl::fromLocalFile(mediaPath(*episode));
    playback.time = 2.5;
    playback.length = 6;
    listChapters(*episode, {{0, QStringLiteral("A")}, {3000, QStringLiteral("B")}});
    EXPECT_TRUE(TestSupport::await(processor->embedChapters(episode->id())));
    EXPECT_EQ(playerReleases, 1);
    // The position is saved with the episode, so letting go of the file does not lose the
    // listener's place.
    EXPECT_EQ(episode->playbackPositionSeconds(), 2.5);
}

// Makes the file refuse to be written (read-only, and immutable where read-only is not enough);
// false when neither holds here.
bool refuseWrites(const QString& path)
{
    // Permission bits alone do not stop a privileged user, so the result is tried out by opening
    // the file for writing.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    QFile probe(path);
    if (!probe.open(QIODevice::ReadWrite)) {
        return true;
    }
    probe.close();
    // Setting the immutable flag needs privileges and a file system that supports it. Only if the
    // command succeeds is the file tried again, and the answer is true only if opening it for
    // writing now fails.
    return runProcess(QStringLiteral("chattr"), {QStringLiteral("+i"), path}).exitCode == 0 &&
           !probe.open(QIODevice::ReadWrite);
}

void allowWrites(const QString& path)
{
    // The flag has to go first, since the permissions of an immutable file cannot be changed. The
    // exit code is ignored because the flag may not have been set.
    runProcess(QStringLiteral("chattr"), {QStringLiteral("-i"), path});
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

// A file whose rewrite fails still counts the chapters it came with as its own, with or without
// chapter lines in the description, so nothing later takes them for chapters the program wrote.
TEST_F(ChapterEmbeddingTest, ChaptersOfAFileThatCannotBeRewrittenStillCountAsItsOwn)
{
    makeProcessor();
    for (const bool descriptionChapters : {false, true}) {
        SCOPED_TRACE(descriptionChapters ? "description chapters" : "no description chapters");
        Wavelore::Episode* episode = addMediaEpisode(addFeed(QStringLiteral("Feed")), toneMp3(6));
        const QString path = mediaPath(*episode);
        giveOwnChapters(path, QStringLiteral("0:00 One\n0:03 Two"));
        // Gives the step a reason to rewrite the file even in the round without description
        // chapters; without it nothing would be written and nothing could fail.
        addThumbnail(*episode);
        if (descriptionChapters) {
            episode->setEpisodeDescription(kDescription);
        }
        // Set up before the file is locked, so the file is unlocked on every way out of the round,
        // the skip included. An immutable file would keep its folder from being removed.
        const auto restore = qScopeGuard([&path] { allowWrites(path); });
        if (!refuseWrites(path)) {
            GTEST_SKIP() << "no way to make a file refuse writes here";
        }
        ProcessingFixture::LogCapture log;
        // The result is not checked here, as the two rounds differ in their description; the
        // finding on the episode is what counts.
        detect(*episode);
        // One logged line proves that a rewrite was tried and failed. Without this check the flag
        // below could be right simply because no write took place.
        EXPECT_EQ(log.lines().filter(QStringLiteral("chapter embedding")).size(), 1) << "the rewrite failed";
        EXPECT_TRUE(episode->hasOriginalChapters());
        // The chapters the file came with are still there, in the padded form the reader gives
        // them.
        EXPECT_EQ(ChapterEmbedding::readChapterTextNow(path), QStringLiteral("00:00 One\n00:03 Two"));
    }
}

TEST_F(ChapterEmbeddingTest, AnUnreadableFileIsLoggedOnceAndLeftAsItWas)
{
    makeProcessor();
    // The quotation marks outside ASCII show that the title reaches the log line unchanged.
    Wavelore::Episode* episode = addEpisode(addFeed(QStringLiteral("Feed")), QStringLiteral("Broken «one»"));
    episode->setAudioFileName(QStringLiteral("broken.mp3"));
    const QString path = QDir(episodeFolder(*episode)).filePath(QStringLiteral("broken.mp3"));
    // Holds neither a tag nor an MP3 frame, only the letter x, under a name that claims to be an
    // MP3.
    TestSupport::writeFile(path, QByteArray(4096, 'x'));
    listChapters(*episode, {{0, QStringLiteral("A")}});
    ProcessingFixture::LogCapture log;
    EXPECT_FALSE(TestSupport::await(processor->embedChapters(episode->id())));
    const QStringList lines = log.lines().filter(QStringLiteral("chapter embedding"));
    // ASSERT, because the next line takes the first entry.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Wavelore chapter embedding failed for Broken «one»: ")));
    EXPECT_EQ(readFile(path), QByteArray(4096, 'x'));
}

// Chapters the person deleted leave the file without chapters, its audio and its picture kept;
// afterwards the file reads as one without chapters, which is told from a file that cannot be
// read or is no MP3 file.
TEST_F(ChapterEmbeddingTest, ChaptersAllDeletedLeaveAFileWithoutChaptersItsAudioAndPicture)
{
    makeProcessor();
    Wavelore::Episode* episode = addMediaEpisode(addFeed(QStringLiteral("Feed")), toneMp3(6));
    episode->setEpisodeDescription(kDescription);
    addThumbnail(*episode);
    const QString path = mediaPath(*episode);
    ASSERT_TRUE(detect(*episode));
    ASSERT_EQ(ChapterEmbedding::readChapterTextNow(path), QStringLiteral("00:00 Intro\n00:02 Part two\n00:04 Ending"));
    const QByteArray audioBefore = audioMd5(path);

    // Works on a copy; the episode sees the change only when the list is stored.
    Wavelore::EpisodeChapters list = episode->chapterList();
    for (Wavelore::ListedChapter& chapter : list.chapters) {
        // The entries stay in the list and are marked as deleted. An empty list would not show
        // that these chapters existed and were turned down.
        chapter.deleted = true;
        chapter.edited = true;
    }
    TestSupport::await(processor->storeChapterList(episode->id(), list));

    // An optional holding an empty list: the file was read and has no chapters. A file that cannot
    // be read gives nullopt instead, as checked further down.
    EXPECT_EQ(ChapterEmbedding::readTagChaptersNow(path), std::make_optional(QList<ChapterEmbedding::TagChapter>()));
    EXPECT_TRUE(ffprobeChapters(path).isEmpty());
    const QJsonObject mutagen = judge(QStringLiteral("mutagen-read"), path);
    EXPECT_TRUE(mutagen[QStringLiteral("chapters")].toArray().isEmpty());
    EXPECT_EQ(mutagen[QStringLiteral("pictures")].toArray().size(), 1);
    EXPECT_EQ(audioMd5(path), audioBefore);
    EXPECT_TRUE(episode->hasOriginalChapters()) << "the description's chapters stay deleted, not made again";
    // Detecting again still returns true, as the description has kept its lines, but must not
    // bring the deleted chapters back into the file.
    EXPECT_TRUE(detect(*episode));
    EXPECT_TRUE(ffprobeChapters(path).isEmpty());

    const QString notMp3 = QDir(episodeFolder(*episode)).filePath(QStringLiteral("notes.m4a"));
    // The bytes are those of the MP3, so the suffix alone makes this file one that is not read.
    ASSERT_TRUE(QFile::copy(path, notMp3));
    for (const QString& unreadable : {notMp3, path + QStringLiteral(".missing.mp3")}) {
        EXPECT_EQ(ChapterEmbedding::readTagChaptersNow(unreadable), std::nullopt) << unreadable.toStdString();
        // The text form does not tell these cases apart by a missing value; it is just empty.
        EXPECT_EQ(ChapterEmbedding::readChapterTextNow(unreadable), QString());
    }
}

TEST(ChapterTextForEmbedding, TitlesWithLineBreaksStayOnTheirOwnLine)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("titled.mp3"));
    ASSERT_TRUE(QFile::copy(toneMp3(6), path));
    // QFile::copy carries the source's permissions over, so the owner is given write access in
    // case the fixture is read-only.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    ASSERT_TRUE(ChapterEmbedding::writeTagChaptersNow(
        path, {{0, QStringLiteral("Intro"), std::nullopt}, {3500, QStringLiteral("Part\n1:30 two\r\n"), std::nullopt}},
        {}));
    // Starts are shown in whole seconds with the rest dropped, so 3500 ms reads 00:03. The break
    // inside the title becomes a space and the one at its end disappears. Left in, "1:30 two"
    // would stand on a line of its own and look like a chapter at 90 seconds.
    EXPECT_EQ(ChapterEmbedding::readChapterTextNow(path), QStringLiteral("00:00 Intro\n00:03 Part 1:30 two"));

    // A tag written elsewhere may hold a line break inside a title.
    const auto written = runProcess(
        TestSupport::python3(), {QStringLiteral("-c"),
                                 QStringLiteral("import sys\nfrom mutagen.id3 import ID3, CHAP, CTOC, TIT2, CTOCFlags\n"
                                                "t = ID3()\nt.add(CHAP(element_id='a', start_time=0, end_time=3000, "
                                                "sub_frames=[TIT2(text=['First\\n0:05 Fake'])]))\n"
                                                "t.add(CTOC(element_id='toc', flags=CTOCFlags.TOP_LEVEL, "
                                                "child_element_ids=['a'], sub_frames=[]))\nt.save(sys.argv[1])"),
                                 path});
    ASSERT_EQ(written.exitCode, 0) << written.standardError.toStdString();
    // This title was written by mutagen and did not pass through the program's writer, so the
    // reader itself has to join the lines. Otherwise the text would show a second chapter at five
    // seconds.
    EXPECT_EQ(ChapterEmbedding::readChapterTextNow(path), QStringLiteral("00:00 First 0:05 Fake"));
}

// The colour at the middle of each chapter's own picture; "none" for a chapter without one.
QStringList chapterPictureColours(const QString& path)
{
    // Loads the file as the chapter editor does, so the pictures are looked up through the store
    // instead of being taken from the raw tag.
    const Cuemark::ChapterStore store =
        Cuemark::ChapterLoader::load(readFile(path), Platform::Media::playbackDurationSeconds(path));
    QStringList colours;
    for (const Cuemark::CuemarkChapter& chapter : store.chapters) {
        const std::optional<Cuemark::ChapterImage> picture = store.imageForChapter(chapter);
        if (!picture) {
            colours.append(QStringLiteral("none"));
            continue;
        }
        const QImage image = QImage::fromData(picture->data);
        const QColor middle = image.pixelColor(image.width() / 2, image.height() / 2);
        // Checked in the order red, blue, green. The test pictures are of one pure colour each, so
        // only one channel passes the threshold of 128.
        colours.append(middle.red() > 128 ? QStringLiteral("red")
                       : middle.blue() > 128 ? QStringLiteral("blue")
                       : middle.green() > 128 ? QStringLiteral("green")
                                              : QStringLiteral("other"));
    }
    return colours;
}

// Each chapter gets exactly its own picture, also where titles repeat, and one without a
// picture gets none; written again from what was read, the tag stays the same.
TEST(TagChapters, EachChapterKeepsItsOwnPictureThroughARewrite)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pictured.mp3"));
    ASSERT_TRUE(QFile::copy(toneMp3(8), path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    // Both titles occur twice with different pictures: "Ad" is red and then blue, "Talk" has none
    // and then green. A lookup by title would give at least one chapter the wrong picture.
    const QList<ChapterEmbedding::TagChapter> chapters{
        {0, QStringLiteral("Ad"), pngOfColour(QSize(64, 64), Qt::red)},
        {2000, QStringLiteral("Talk"), std::nullopt},
        {4000, QStringLiteral("Ad"), pngOfColour(QSize(64, 64), Qt::blue)},
        {6000, QStringLiteral("Talk"), pngOfColour(QSize(64, 64), Qt::green)}};
    ASSERT_TRUE(ChapterEmbedding::writeTagChaptersNow(path, chapters, {}));
    const QStringList expected{QStringLiteral("red"), QStringLiteral("none"), QStringLiteral("blue"),
                               QStringLiteral("green")};
    EXPECT_EQ(chapterPictureColours(path), expected);

    const std::optional<QList<ChapterEmbedding::TagChapter>> read = ChapterEmbedding::readTagChaptersNow(path);
    ASSERT_TRUE(read.has_value());
    // False means here that nothing had to be written, not that the write failed: what was read
    // back makes the same tag.
    EXPECT_FALSE(ChapterEmbedding::writeTagChaptersNow(path, *read, {})) << "the same tag again";
    EXPECT_EQ(chapterPictureColours(path), expected);
}

} // namespace

// A variable-bitrate MP3 without a header that states its length: the container guesses the
// length from the first bit rate, the frames tell the real one. The pipeline's embedding and the
// chapter editor both end the last chapter where the audio ends.
TEST(ChapterDuration, BothWritingPathsEndTheLastChapterWhereTheAudioEnds)
{
    // Three seconds of a plain tone followed by three seconds of noise, in variable bit rate and
    // without the Xing header. The tone needs fewer bits than the noise, so a length worked out
    // from the first bit rate comes out too long.
    const QString source = TestSupport::fixtureMedia(
        QStringLiteral("vbr-no-header.mp3"),
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("sine=frequency=440:duration=3"), QStringLiteral("-f"), QStringLiteral("lavfi"),
         QStringLiteral("-i"), QStringLiteral("anoisesrc=d=3:a=0.5"), QStringLiteral("-filter_complex"),
         QStringLiteral("[0][1]concat=n=2:v=0:a=1"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
         QStringLiteral("-q:a"), QStringLiteral("9"), QStringLiteral("-write_xing"), QStringLiteral("0")});
    const double audio = Platform::Media::playbackDurationSeconds(source);
    const double estimate = Platform::Media::MediaInput::open(source).durationSeconds();
    // Without a clear gap between the two lengths the test would pass whichever one the writers
    // used.
    ASSERT_GT(estimate - audio, 0.1) << "the fixture no longer shows the difference";
    // Cut down to whole milliseconds, the unit of the tag's end times.
    const qint64 audioEndMs = qint64(audio * 1000);

    const QTemporaryDir folder;
    const QString embedded = folder.filePath(QStringLiteral("embedded.mp3"));
    const QString edited = folder.filePath(QStringLiteral("edited.mp3"));
    ASSERT_TRUE(QFile::copy(source, embedded));
    ASSERT_TRUE(QFile::copy(source, edited));

    ASSERT_TRUE(ChapterEmbedding::writeTagChaptersNow(
        embedded, {{0, QStringLiteral("One"), std::nullopt}, {2000, QStringLiteral("Two"), std::nullopt}}, {}));
    // The second way of writing, as the editor does it: load the file, replace its chapters from
    // text, export to the same path. The text gives the same starts as above, 0 and 2000 ms.
    Cuemark::ChapterStore store = TestSupport::await(Cuemark::ChapterLoader::load(readFile(edited), edited));
    store.replaceChapters(Cuemark::parseChapterText(QStringLiteral("0:00 One\n0:02 Two")));
    store.exportToFile(edited);

    for (const QString& path : {embedded, edited}) {
        SCOPED_TRACE(QFileInfo(path).fileName().toStdString());
        const Cuemark::ID3Service::ParsedTag tag = Cuemark::ID3Service::parseTag(readFile(path));
        ASSERT_EQ(tag.chapters.size(), 2);
        // Compared exactly, since even a small difference could mean that the container's estimate
        // was used.
        EXPECT_EQ(tag.chapters[1].endMs, audioEndMs);
    }
}

// Chapters another container of the sound held, written into an MP3 that lame made: those that
// start within the sound, as the chapter editor measures it, are the file's chapters; one that
// starts where the sound ends, or later, is not. mutagen reads what was written.
TEST(BroughtChapters, ThoseStartingBeforeTheSoundsEndAreTheMp3sChapters)
{
    const QTemporaryDir folder;
    // The script below writes 44100 * 3 + 1234 samples at 44100 Hz, about 3.028 seconds, so the
    // sound does not end on a full second.
    const QString wave = folder.filePath(QStringLiteral("tone.wav"));
    const auto made = runProcess(
        TestSupport::python3(),
        {QStringLiteral("-c"),
         QStringLiteral("import math, struct, sys, wave\n"
                        "w = wave.open(sys.argv[1], 'wb')\n"
                        "w.setnchannels(1); w.setsampwidth(2); w.setframerate(44100)\n"
                        "w.writeframes(b''.join(struct.pack('<h', int(8000 * math.sin(i * 0.06)))\n"
                        "                       for i in range(44100 * 3 + 1234)))\n"),
         wave});
    ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    const QString sound = folder.filePath(QStringLiteral("Brought.mp3"));
    const auto encoded = runProcess(QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("-b"),
                                                             QStringLiteral("128"), wave, sound});
    ASSERT_EQ(encoded.exitCode, 0) << encoded.standardError.toStdString();
    // Measured on the encoded MP3 and not on the wave file, since the limit applies to the sound
    // the chapters are written into.
    const qint64 end = Wavelore::ChapterTimeline::milliseconds(Platform::Media::playbackDurationSeconds(sound));
    ASSERT_GT(end, 3000);

    // The starts surround the limit: the beginning, one millisecond before the end, exactly at the
    // end and four seconds after it. Only the first two may remain. The candle in a title lies
    // outside the 16-bit range and needs a surrogate pair in UTF-16.
    ASSERT_TRUE(TestSupport::await(ChapterEmbedding::writeBroughtChapters(
        sound,
        {{0, QStringLiteral("Anfang"), std::nullopt},
         {end - 1, QStringLiteral("Letzte \U0001F56F"), std::nullopt},
         {end, QStringLiteral("Am Ende"), std::nullopt},
         {end + 4000, QStringLiteral("Danach"), std::nullopt}},
        QStringLiteral("Brought"))));

    const std::optional<QList<ChapterEmbedding::TagChapter>> read = ChapterEmbedding::readTagChaptersNow(sound);
    ASSERT_TRUE(read.has_value());
    QList<qint64> starts;
    for (const ChapterEmbedding::TagChapter& chapter : *read) {
        starts.append(chapter.startMs);
    }
    // The start one millisecond before the end must come back exactly, neither rounded nor moved.
    EXPECT_EQ(starts, (QList<qint64>{0, end - 1}));
    EXPECT_EQ(titles(judge(QStringLiteral("mutagen-read"), sound)),
              (QStringList{QStringLiteral("Anfang"), QStringLiteral("Letzte \U0001F56F")}));
}

// A sound whose container listed no chapter within it is left as it was.
TEST(BroughtChapters, NoneWithinTheSoundLeaveTheMp3Untouched)
{
    const QTemporaryDir folder;
    const QString sound = folder.filePath(QStringLiteral("Short.mp3"));
    ASSERT_TRUE(QFile::copy(ProcessingFixture::toneMp3(2), sound));
    const QByteArray before = readFile(sound);
    // The only chapter starts at 3600000 ms, an hour into a two-second tone, so none is left to
    // write and the result is false.
    EXPECT_FALSE(TestSupport::await(ChapterEmbedding::writeBroughtChapters(
        sound, {{3600000, QStringLiteral("Much later"), std::nullopt}}, QStringLiteral("Short"))));
    // Comparing all bytes also rules out that an empty chapter tag was added.
    EXPECT_EQ(readFile(sound), before);
}
