#include "ProcessingFixture.h"

#include "SnipwiseKit/MediaExporter.h"
#include "SnipwiseKit/SnipwiseStore.h"
#include "TallyloomKit/TallyloomProcessingStore.h"
#include "Wavelore/Processing/ChapterEmbedding.h"
#include "support/ChapterTags.h"
#include "Wavelore/Storage/KeptOriginal.h"
#include "support/MediaFixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/stat.h>

using namespace std::chrono_literals;
using ProcessingFixture::audioMd5;
using ProcessingFixture::ffprobeChapters;
using ProcessingFixture::toneMp3;
using Tallyloom::TallyloomProcessingStore::load;
using Wavelore::keptOriginalPath;

namespace {

const Snipwise::TimeRanges kSponsor{{20, 35}};

class CutStorageTest : public ProcessingFixture::ProcessingTest {
protected:
    // A 60 s episode with chapters, a transcript record and a cut record of its own.
    Wavelore::Episode* addCuttableEpisode()
    {
        Wavelore::Episode* episode = addMediaEpisode(addFeed(QStringLiteral("Feed")), toneMp3(60));
        const QString path = mediaPath(*episode);
        EXPECT_TRUE(TestSupport::writeChapterLines(path, QStringLiteral("0:00 Start\n0:20 Sponsor\n0:35 Rest")));
        Tallyloom::TallyloomProcessingStore::save({Tallyloom::TallyloomSegment(1, QStringLiteral("words"))}, {}, path);
        Snipwise::SnipwiseSegment segment;
        segment.id = QStringLiteral("seg");
        segment.segment = {20, 35};
        Snipwise::SnipwiseStore::writeRecord({{segment}, {}}, {path});
        return episode;
    }

    bool cut(const Wavelore::Episode& episode, const Snipwise::TimeRanges& ranges, const QStringList& sources = {})
    {
        const QStringList from =
            sources.isEmpty() ? QStringList{*processor->processingSourcePath(episode, Wavelore::MediaKind::audio)}
                              : sources;
        return TestSupport::await(processor->exportCuts(episode.id(), episode.title(), from, ranges));
    }

    // Work files of cuts, wherever they could have been left: the work folder and the episode's.
    QStringList leftovers(const Wavelore::Episode& episode)
    {
        QStringList found = QDir(processor->cutWorkFolder()).entryList(QDir::Files | QDir::Hidden);
        for (const QString& name : QDir(episodeFolder(episode)).entryList(QDir::Files | QDir::Hidden)) {
            if (name.startsWith(QLatin1Char('.'))) {
                found.append(name);
            }
        }
        return found;
    }
};

TEST_F(CutStorageTest, FirstCutKeepsTheOriginalWithItsRecordsAndLaterCutsReplaceOnlyTheCopy)
{
    makeProcessor();
    Wavelore::Episode* episode = addCuttableEpisode();
    const QString path = mediaPath(*episode);
    const QString kept = keptOriginalPath(path);
    EXPECT_TRUE(kept.endsWith(QStringLiteral("/episode.original.mp3")));
    const QByteArray uncutAudio = audioMd5(path);
    episode->setPlaybackPositionSeconds(12);

    ASSERT_TRUE(cut(*episode, kSponsor));
    EXPECT_EQ(audioMd5(kept), uncutAudio);
    EXPECT_TRUE(load(kept));
    EXPECT_FALSE(load(path));
    EXPECT_TRUE(Snipwise::SnipwiseStore::readRecord(kept));
    EXPECT_FALSE(Snipwise::SnipwiseStore::readRecord(path));
    EXPECT_EQ(processor->processingSourcePath(*episode, Wavelore::MediaKind::audio), kept);
    EXPECT_TRUE(processor->hasKeptOriginal(*episode));

    EXPECT_NEAR(TestSupport::ffprobeDuration(path), 45, 0.2);
    EXPECT_NEAR(episode->durationSeconds(), 45, 0.2);
    EXPECT_EQ(episode->audioByteLength(), QFileInfo(path).size());
    EXPECT_EQ(episode->playbackPositionSeconds(), 0);
    EXPECT_EQ(episode->originalExpiresAt(), clock.now().addDays(3));
    EXPECT_FALSE(episode->originalRemoved());
    const auto chapters = ffprobeChapters(path);
    ASSERT_EQ(chapters.size(), 2);
    EXPECT_EQ(chapters[0].second, QStringLiteral("Start"));
    EXPECT_EQ(chapters[1].second, QStringLiteral("Rest"));
    EXPECT_NEAR(chapters[1].first, 20, 0.1);
    EXPECT_TRUE(leftovers(*episode).isEmpty());

    // A second cut reads the kept original and leaves it and its expiry alone.
    const QDateTime expiry = *episode->originalExpiresAt();
    clock.advance(24h);
    ASSERT_TRUE(cut(*episode, {{0, 10}}));
    EXPECT_EQ(audioMd5(kept), uncutAudio);
    EXPECT_EQ(episode->originalExpiresAt(), expiry);
    EXPECT_NEAR(TestSupport::ffprobeDuration(path), 50, 0.2);
    EXPECT_TRUE(leftovers(*episode).isEmpty());
}

TEST_F(CutStorageTest, TheKeptOriginalsExpiryFollowsTheSettings)
{
    struct Case {
        bool autoDelete;
        qint64 days;
        std::optional<qint64> expectedSeconds;
    };
    for (const Case& test : {Case{true, 7, 7 * 86400}, Case{false, 7, std::nullopt}, Case{true, 0, 86400}}) {
        SCOPED_TRACE(test.days);
        preferences.setAutoDeleteOriginals(test.autoDelete);
        preferences.setOriginalRetentionDays(test.days);
        makeProcessor();
        Wavelore::Episode* episode = addCuttableEpisode();
        ASSERT_TRUE(cut(*episode, kSponsor));
        if (test.expectedSeconds) {
            EXPECT_EQ(episode->originalExpiresAt(), clock.now().addSecs(*test.expectedSeconds));
        } else {
            EXPECT_EQ(episode->originalExpiresAt(), std::nullopt);
        }
    }
}

TEST_F(CutStorageTest, EveryFailedCutLeavesTheMediaAndNoWorkFile)
{
    makeProcessor();
    struct Case {
        const char* name;
        std::function<void(Wavelore::Episode&)> spoil;
        std::function<QStringList(Wavelore::Episode&)> sources;
        QString logged;
    };
    const std::vector<Case> cases = {
        {"the second export fails", [](Wavelore::Episode&) {},
         [this](Wavelore::Episode& episode) {
             const QString broken = QDir(episodeFolder(episode)).filePath(QStringLiteral("broken.mp3"));
             TestSupport::writeFile(broken, QByteArray(2048, 'x'));
             return QStringList{mediaPath(episode), broken};
         },
         QStringLiteral("Wavelore snipwise failed for Episode: ")},
        {"the cut cannot take the media file's place",
         [this](Wavelore::Episode& episode) {
             // A later cut, whose media name is taken by a folder that cannot be replaced.
             const QString path = mediaPath(episode);
             ASSERT_TRUE(QFile::copy(path, keptOriginalPath(path)));
             ASSERT_TRUE(QFile::remove(path));
             ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
         },
         [this](Wavelore::Episode& episode) { return QStringList{keptOriginalPath(mediaPath(episode))}; },
         QStringLiteral("Wavelore snipwise could not store the scrubbed file for Episode: ")},
        {"the original cannot be kept",
         [this](Wavelore::Episode& episode) {
             // The media file is gone when the cut is stored, so there is nothing to keep.
             ASSERT_TRUE(QFile::rename(mediaPath(episode), mediaPath(episode) + QStringLiteral(".moved")));
         },
         [this](Wavelore::Episode& episode) { return QStringList{mediaPath(episode) + QStringLiteral(".moved")}; },
         QStringLiteral("Wavelore snipwise could not preserve the original file for Episode: ")},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Wavelore::Episode* episode = addCuttableEpisode();
        test.spoil(*episode);
        const QStringList sources = test.sources(*episode);
        const QFileInfo before(mediaPath(*episode));
        ProcessingFixture::LogCapture log;
        EXPECT_FALSE(cut(*episode, kSponsor, sources));
        EXPECT_EQ(log.lines().filter(test.logged).size(), 1) << log.joined().toStdString();
        EXPECT_TRUE(leftovers(*episode).isEmpty()) << leftovers(*episode).join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(QFileInfo(mediaPath(*episode)).exists(), before.exists());
        EXPECT_EQ(QFileInfo(mediaPath(*episode)).size(), before.size());
        EXPECT_EQ(episode->originalExpiresAt(), std::nullopt);
    }
}

TEST_F(CutStorageTest, ACutThatCannotBeStoredIsRemovedAndReportedAsNotStored)
{
    makeProcessor();
    struct Case {
        const char* name;
        QString extension;
        bool deleteEpisode;
    };
    for (const Case& test : {Case{"video cut of an audio-only episode", QStringLiteral("MP4"), false},
                             Case{"episode deleted meanwhile", QStringLiteral("mp3"), true}}) {
        SCOPED_TRACE(test.name);
        Wavelore::Episode* episode = addCuttableEpisode();
        const QUuid id = episode->id();
        const QString work = QDir(processor->cutWorkFolder()).filePath(QStringLiteral("cut.") + test.extension);
        TestSupport::writeFile(work, "cut bytes");
        const QByteArray media = TestSupport::readFile(mediaPath(*episode));
        const QString folder = episodeFolder(*episode);
        if (test.deleteEpisode) {
            context().remove(episode);
        }
        EXPECT_FALSE(TestSupport::await(processor->storeCutFile(id, work)));
        EXPECT_FALSE(QFileInfo::exists(work));
        EXPECT_EQ(TestSupport::readFile(QDir(folder).filePath(QStringLiteral("episode.mp3"))), media);
        EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("episode.original.mp3"))));
    }
}

TEST_F(CutStorageTest, LeftoversOfAnEarlierRunAreSweptAtStart)
{
    makeProcessor();
    const QString folder = processor->cutWorkFolder();
    processor.reset();
    for (const QString& name : {QStringLiteral("0A1B.mp3"), QStringLiteral(".staging.part")}) {
        TestSupport::writeFile(QDir(folder).filePath(name), "half a cut");
    }
    makeProcessor();
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(CutStorageTest, ThePlayerLetsGoOfTheFileBeforeItIsReplaced)
{
    makeProcessor();
    Wavelore::Episode* episode = addCuttableEpisode();
    playback.url = QUrl::fromLocalFile(mediaPath(*episode));
    playback.time = 30;
    playback.length = 60;
    ASSERT_TRUE(cut(*episode, kSponsor));
    EXPECT_EQ(playerReleases, 1);
    EXPECT_EQ(episode->playbackPositionSeconds(), 0);
}

// The person comes back to the episode while its cut is being stored (a cut copied over from
// another file system takes a while): the player opens the uncut file again, at the place saved
// as it let go. Once the cut has the file's name that place lies on a timeline the file no longer
// has: the player lets go of the uncut file without saving it, and the place saved when the pane
// opens the cut (or when the person leaves it) is the cut's start.
TEST_F(CutStorageTest, APlayerThatOpenedTheUncutFileAgainMeanwhileDoesNotSaveItsPlaceOverTheCutsStart)
{
    makeProcessor();
    Wavelore::Episode* episode = addCuttableEpisode();
    const QUrl file = QUrl::fromLocalFile(mediaPath(*episode));
    playback.url = file;
    playback.time = 30;
    playback.length = 60;
    afterPlayerRelease = [&] {
        if (playerReleases == 1) {
            playback.url = file;
        }
    };
    ASSERT_TRUE(cut(*episode, kSponsor));
    EXPECT_EQ(playerReleases, 2) << "the player kept the uncut file";
    controller->savePlaybackPosition();
    EXPECT_EQ(episode->playbackPositionSeconds(), 0);
}

TEST_F(CutStorageTest, KeptOriginalsExpireAreExtendedAndAreDeletedOnlyWhenTheyCanBe)
{
    makeProcessor();
    Wavelore::Episode* expiring = addCuttableEpisode();
    Wavelore::Episode* extended = addCuttableEpisode();
    Wavelore::Episode* running = addCuttableEpisode();
    for (Wavelore::Episode* episode : {expiring, extended, running}) {
        ASSERT_TRUE(cut(*episode, kSponsor));
    }
    processor->keepOriginalLonger(*extended, /*keepForever=*/true);
    EXPECT_EQ(extended->originalExpiresAt(), std::nullopt);
    processor->setProcessing(running->id(), true);

    clock.advance(std::chrono::hours(3 * 24) + 1s);
    processor->deleteExpiredOriginals();
    const QString expiredKept = keptOriginalPath(mediaPath(*expiring));
    EXPECT_FALSE(QFileInfo::exists(expiredKept));
    EXPECT_FALSE(load(expiredKept));
    // What the cut removed stays on record: the episode's files still lack it.
    EXPECT_EQ(Snipwise::SnipwiseStore::loadCutRanges(expiredKept), kSponsor);
    EXPECT_TRUE(expiring->originalRemoved());
    EXPECT_EQ(expiring->originalExpiresAt(), std::nullopt);
    EXPECT_EQ(expiring->feed()->updatedAt(), clock.now());
    EXPECT_EQ(processor->processingSourcePath(*expiring, Wavelore::MediaKind::audio), mediaPath(*expiring));

    EXPECT_TRUE(QFileInfo::exists(keptOriginalPath(mediaPath(*extended))));
    // A running step may read the original: it stays, and stays due.
    EXPECT_TRUE(QFileInfo::exists(keptOriginalPath(mediaPath(*running))));
    EXPECT_FALSE(running->originalRemoved());
    processor->setProcessing(running->id(), false);
    EXPECT_TRUE(processor->deleteKeptOriginal(*running));

    // Renewing counts from now; without a kept original nothing changes.
    processor->keepOriginalLonger(*extended, false);
    EXPECT_EQ(extended->originalExpiresAt(), clock.now().addDays(3));
    processor->keepOriginalLonger(*expiring, true);
    EXPECT_EQ(expiring->originalExpiresAt(), std::nullopt);
    EXPECT_TRUE(expiring->originalRemoved());
}

TEST_F(CutStorageTest, AnOriginalThatCannotBeDeletedIsNotMarkedRemovedAndIsTriedAgainInFull)
{
    makeProcessor();
    // Which of the episode's kept originals cannot be deleted at first.
    for (const QString& blocked : {QStringLiteral("audio.mp3"), QStringLiteral("video.mp4")}) {
        SCOPED_TRACE(blocked.toStdString());
        Wavelore::Episode* episode = addEpisode(addFeed(QStringLiteral("Feed")), QStringLiteral("Episode"));
        episode->setAudioFileName(QStringLiteral("audio.mp3"));
        episode->setVideoFileName(QStringLiteral("video.mp4"));
        const QDir folder(episodeFolder(*episode));
        for (const QString& name : {QStringLiteral("audio.mp3"), QStringLiteral("video.mp4")}) {
            TestSupport::writeFile(folder.filePath(name), "cut");
            if (name != blocked) {
                TestSupport::writeFile(keptOriginalPath(folder.filePath(name)), "uncut");
            }
        }
        // Something the program cannot delete as a file stands under the kept original's name.
        const QString stuck = keptOriginalPath(folder.filePath(blocked));
        ASSERT_TRUE(QDir().mkpath(stuck + QStringLiteral("/inside")));
        episode->setOriginalExpiresAt(clock.now());

        EXPECT_FALSE(processor->deleteKeptOriginal(*episode));
        EXPECT_FALSE(episode->originalRemoved());
        EXPECT_EQ(episode->originalExpiresAt(), clock.now());

        // Once it can go, a later pass deletes every kept original and marks the episode.
        ASSERT_TRUE(QDir(stuck).removeRecursively());
        TestSupport::writeFile(stuck, "uncut");
        EXPECT_TRUE(processor->deleteKeptOriginal(*episode));
        EXPECT_TRUE(episode->originalRemoved());
        EXPECT_EQ(episode->originalExpiresAt(), std::nullopt);
        for (const QString& name : {QStringLiteral("audio.mp3"), QStringLiteral("video.mp4")}) {
            EXPECT_FALSE(QFileInfo::exists(keptOriginalPath(folder.filePath(name)))) << name.toStdString();
            EXPECT_TRUE(QFileInfo::exists(folder.filePath(name))) << name.toStdString();
        }
    }
}

} // namespace

namespace {

TEST_F(CutStorageTest, TheCutEditorsExportReplacesItsMediumAndTheOtherIsCutTheSameWay)
{
    makeProcessor();
    const QString video = TestSupport::fixtureMedia(
        QStringLiteral("processing-video-10s-keyframe-each-second.mp4"),
        // A key frame every second, so the cut can start and end where it was asked to without
        // re-encoding (with one key frame in the file the cutter keeps everything).
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("testsrc=size=96x64:rate=25:duration=10"), QStringLiteral("-f"), QStringLiteral("lavfi"),
         QStringLiteral("-i"), QStringLiteral("sine=frequency=440:duration=10"), QStringLiteral("-c:v"),
         QStringLiteral("libx264"), QStringLiteral("-g"), QStringLiteral("25"), QStringLiteral("-preset"),
         QStringLiteral("ultrafast"), QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-shortest")});
    Wavelore::Episode* episode = addMediaEpisode(addFeed(QStringLiteral("Feed")), toneMp3(10));
    episode->setVideoFileName(QStringLiteral("episode.mp4"));
    episode->setDurationSeconds(10);
    const QString videoPath = QDir(episodeFolder(*episode)).filePath(QStringLiteral("episode.mp4"));
    ASSERT_TRUE(QFile::copy(video, videoPath));
    QFile::setPermissions(videoPath, QFile::ReadOwner | QFile::WriteOwner);

    // What the cut editor hands over: the video without 2–5 s, written wherever it chose.
    QTemporaryDir editor;
    const QString exported = editor.filePath(QStringLiteral("export.mp4"));
    TestSupport::await(Snipwise::MediaExporter::exportMedia(video, exported, {{2, 5}}));
    const QString audioPath = mediaPath(*episode);

    processor->handleSnipwiseExport(episode->id(), exported, {{2, 5}});
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(keptOriginalPath(audioPath)) && waited.elapsed() < 120000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    // The audio is stored last; its duration is read after it is in place.
    while (episode->durationSeconds() > 8 && waited.elapsed() < 120000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_FALSE(QFileInfo::exists(exported));
    EXPECT_TRUE(QFileInfo::exists(keptOriginalPath(videoPath)));
    EXPECT_TRUE(QFileInfo::exists(keptOriginalPath(audioPath)));
    EXPECT_NEAR(TestSupport::ffprobeDuration(videoPath), 7, 0.3);
    EXPECT_NEAR(TestSupport::ffprobeDuration(audioPath), 7, 0.3);
    EXPECT_NEAR(episode->durationSeconds(), 7, 0.3);
    EXPECT_TRUE(leftovers(*episode).isEmpty());
}

// The chapters were made after the first cut, so the kept original the cut editor cuts from
// has none: its save still leaves the episode's chapters in the file, on the new timeline.
TEST_F(CutStorageTest, TheCutEditorsSaveKeepsTheEpisodesChaptersOnTheNewTimeline)
{
    makeProcessor();
    const Tallyloom::TallyloomSegments generated{{0, QStringLiteral("Start")},
                                                 {40, QStringLiteral("Rest")},
                                                 {60, QStringLiteral("End")}};
    for (const bool fromDescription : {false, true}) {
        SCOPED_TRACE(fromDescription ? "description chapters" : "generated chapters");
        Wavelore::Episode* episode = addMediaEpisode(addFeed(QStringLiteral("Feed")), toneMp3(90));
        const QUuid id = episode->id();
        const QString audio = mediaPath(*episode);
        const QString kept = keptOriginalPath(audio);
        Snipwise::SnipwiseSegment sponsor;
        sponsor.id = QStringLiteral("sponsor");
        sponsor.segment = {20, 35};
        ASSERT_TRUE(cut(*episode, {{20, 35}}));
        Snipwise::SnipwiseStore::writeRecord({{sponsor}, {}}, {kept});
        if (fromDescription) {
            episode->setHasOriginalChapters(true);
            episode->setEpisodeDescription(QStringLiteral("Chapters:\n0:00 Start\n0:40 Rest\n1:00 End"));
            TestSupport::await(processor->detectOriginalChapters(id));
        } else {
            Tallyloom::TallyloomProcessingStore::save({Tallyloom::TallyloomSegment(1, QStringLiteral("words"))},
                                                      generated, kept);
            TestSupport::await(processor->applyGeneratedChapters(id, generated));
        }
        ASSERT_EQ(ffprobeChapters(audio).size(), 3);
        ASSERT_TRUE(ffprobeChapters(kept).isEmpty());

        // The cut editor records its cuts beside the kept original and hands back its export.
        Snipwise::SnipwiseSegment more;
        more.id = QStringLiteral("more");
        more.segment = {50, 55};
        Snipwise::SnipwiseStore::writeRecord({{sponsor, more}, {}}, {kept});
        QTemporaryDir editor;
        const QString exported = editor.filePath(QStringLiteral("export.mp3"));
        TestSupport::await(Snipwise::MediaExporter::exportMedia(kept, exported, {{20, 35}, {50, 55}}));
        processor->handleSnipwiseExport(id, exported, {{20, 35}, {50, 55}});
        // The hand-back holds the episode from the call until it is done (which may be at once).
        ASSERT_TRUE(TestSupport::spinUntil([&] { return !processor->processingEpisodeIDs().contains(id); }, 120000));

        EXPECT_NEAR(TestSupport::ffprobeDuration(audio), 70, 0.3);
        const auto chapters = ffprobeChapters(audio);
        ASSERT_EQ(chapters.size(), 3);
        const QList<QPair<double, QString>> expected{
            {0, QStringLiteral("Start")}, {25, QStringLiteral("Rest")}, {40, QStringLiteral("End")}};
        for (qsizetype i = 0; i < chapters.size(); ++i) {
            EXPECT_EQ(chapters[i].second, expected[i].second);
            EXPECT_NEAR(chapters[i].first, expected[i].first, 0.1) << chapters[i].second.toStdString();
        }
        EXPECT_EQ(episode->audioByteLength(), QFileInfo(audio).size());
        // And stored so: the library read afresh says the same.
        const auto stored = Wavelore::ModelContainer::open(library.filePath(QStringLiteral("Wavelore.store")));
        const Wavelore::Episode* read = stored->mainContext().object<Wavelore::Episode>(id);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->audioByteLength(), QFileInfo(audio).size());
    }
}

} // namespace

namespace {

TEST_F(CutStorageTest, ACutMadeOnAnotherFileSystemIsCopiedIntoPlace)
{
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/wavelore-test-XXXXXX"));
    struct stat libraryInfo {};
    struct stat elsewhereInfo {};
    if (!elsewhere.isValid() || ::stat(QFile::encodeName(library.path()).constData(), &libraryInfo) != 0 ||
        ::stat(QFile::encodeName(elsewhere.path()).constData(), &elsewhereInfo) != 0 ||
        libraryInfo.st_dev == elsewhereInfo.st_dev) {
        GTEST_SKIP() << "no second file system to cut on";
    }
    makeProcessor();
    Wavelore::Episode* episode = addCuttableEpisode();
    const QString cutFile = elsewhere.filePath(QStringLiteral("cut.mp3"));
    ASSERT_TRUE(QFile::copy(toneMp3(6), cutFile));
    ASSERT_TRUE(TestSupport::await(processor->storeCutFile(episode->id(), cutFile)));
    EXPECT_FALSE(QFileInfo::exists(cutFile));
    EXPECT_EQ(TestSupport::readFile(mediaPath(*episode)), TestSupport::readFile(toneMp3(6)));
    EXPECT_TRUE(QFileInfo::exists(keptOriginalPath(mediaPath(*episode))));
    EXPECT_NEAR(episode->durationSeconds(), 6, 0.2);
    EXPECT_TRUE(leftovers(*episode).isEmpty());
}

} // namespace

namespace {

// An episode whose audio is a 30 s tone and whose video (30 s) has a key frame every
// `keyInterval` pictures at 25 pictures a second.
class SharedRemovalTest : public CutStorageTest {
protected:
    Wavelore::Episode* addEpisodeWithVideo(int keyInterval)
    {
        const QString video = work.filePath(QStringLiteral("source.mp4"));
        EXPECT_EQ(TestSupport::makeVideoWithKeyFrames(video, 30, keyInterval, true), QString());
        Wavelore::Episode* episode = addMediaEpisode(addFeed(QStringLiteral("Feed")), toneMp3(30));
        episode->setVideoFileName(QStringLiteral("episode.mp4"));
        episode->setDurationSeconds(30);
        const QString videoPath = QDir(episodeFolder(*episode)).filePath(QStringLiteral("episode.mp4"));
        EXPECT_TRUE(QFile::copy(video, videoPath));
        QFile::setPermissions(videoPath, QFile::ReadOwner | QFile::WriteOwner);
        return episode;
    }
    QString pathOf(const Wavelore::Episode& episode, Wavelore::MediaKind kind)
    {
        return controller->mediaURL(episode, kind)->toLocalFile();
    }
    static QList<Snipwise::SnipwiseSegment> sponsorAt(double start, double end)
    {
        Snipwise::SnipwiseSegment segment;
        segment.id = QStringLiteral("ad");
        segment.segment = {start, end};
        return {segment};
    }

    QTemporaryDir work;
};

// The video has no key frame after 0 s: cutting 0–5 s would lose all of it. The refusal reaches
// the processing row in the words of the log line, and nothing of the episode changes.
TEST_F(SharedRemovalTest, ARefusedCutTellsItsRowWhy)
{
    makeProcessor();
    Wavelore::Episode* episode = addEpisodeWithVideo(1000);
    const auto activity = processor->makeActivity(episode->id());
    const bool ok = TestSupport::await(processor->applySponsorCut(
        episode->id(), sponsorAt(0, 5), Snipwise::SponsorCategories::defaultCategories(), activity));

    EXPECT_FALSE(ok);
    EXPECT_EQ(activity->message(),
              QStringLiteral("Sponsor cut failed: This MP4 file could not be processed (no key frame in the kept "
                             "ranges)."));
    EXPECT_TRUE(processor->processingStatusText(*activity).contains(*activity->message()));
    EXPECT_FALSE(processor->hasKeptOriginal(*episode));
    EXPECT_NEAR(TestSupport::ffprobeDuration(pathOf(*episode, Wavelore::MediaKind::audio)), 30, 0.1);
}

// The cut editor saved the audio without 0–5 s, and the video, with no key frame after 0 s,
// cannot lose them: the editor's audio stays stored, and the failed video cut gets a row in
// Downloads & Processing in the words of the log line.
TEST_F(SharedRemovalTest, AFailedCutOfTheOtherMediumAfterTheCutEditorsHandBackTellsItsRowWhy)
{
    makeProcessor();
    Wavelore::Episode* episode = addEpisodeWithVideo(1000);
    const QUuid id = episode->id();
    const QString audio = pathOf(*episode, Wavelore::MediaKind::audio);
    const QString exported = work.filePath(QStringLiteral("export.mp3"));
    TestSupport::await(Snipwise::MediaExporter::exportMedia(audio, exported, {{0, 5}}));

    processor->handleSnipwiseExport(id, exported, {{0, 5}});
    // The hand-back holds the episode from the call until it is done.
    ASSERT_TRUE(processor->processingEpisodeIDs().contains(id));
    ASSERT_TRUE(TestSupport::spinUntil([&] { return !processor->processingEpisodeIDs().contains(id); }, 300000));

    ASSERT_EQ(processor->processingActivities().size(), 1);
    const auto& activity = processor->processingActivities().front();
    EXPECT_EQ(activity->episodeID(), id);
    EXPECT_EQ(activity->phase(), Wavelore::ProcessingActivity::Phase::failed);
    EXPECT_EQ(activity->message(),
              QStringLiteral("Sponsor cut failed: This MP4 file could not be processed (no key frame in the kept "
                             "ranges)."));
    EXPECT_TRUE(processor->processingStatusText(*activity).contains(*activity->message()));
    EXPECT_NEAR(TestSupport::ffprobeDuration(audio), 25, 0.2);
    EXPECT_NEAR(TestSupport::ffprobeDuration(pathOf(*episode, Wavelore::MediaKind::video)), 30, 0.2);
}

// The cut editor saved the audio without 12–17 s; the video resumes only on its key frame at
// 20 s, so it loses 12–20 s, while the audio stays as the editor saved it. Both records keep the
// segment as asked, and the chapter list what each file lacks.
TEST_F(SharedRemovalTest, TheCutEditorsAudioStaysAsSavedWhileTheVideoResumesOnItsKeyFrame)
{
    makeProcessor();
    Wavelore::Episode* episode = addEpisodeWithVideo(125);
    const QUuid id = episode->id();
    const QString audio = pathOf(*episode, Wavelore::MediaKind::audio);
    const QString video = pathOf(*episode, Wavelore::MediaKind::video);
    // What the editor leaves: its record beside the file it cut, and the cut file.
    Snipwise::SnipwiseStore::writeRecord({sponsorAt(12, 17), Snipwise::SponsorCategories::defaultCategories()},
                                         {audio});
    const QString exported = work.filePath(QStringLiteral("export.mp3"));
    TestSupport::await(Snipwise::MediaExporter::exportMedia(audio, exported, {{12, 17}}));

    processor->handleSnipwiseExport(id, exported, {{12, 17}});
    ASSERT_TRUE(processor->processingEpisodeIDs().contains(id));
    ASSERT_TRUE(TestSupport::spinUntil([&] { return !processor->processingEpisodeIDs().contains(id); }, 300000));

    for (const QString& path : {audio, video}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(Snipwise::SnipwiseStore::loadCutRanges(keptOriginalPath(path)), (Snipwise::TimeRanges{{12, 17}}));
    }
    EXPECT_NEAR(TestSupport::ffprobeDuration(audio), 25, 0.05);
    episode = processor->host().context().object<Wavelore::Episode>(id);
    ASSERT_NE(episode, nullptr);
    ProcessingFixture::expectSoundAndVideoLack(*episode, {{12000, 17000}}, 12000, 20000, video, 30);
    EXPECT_TRUE(processor->processingActivities().isEmpty()) << "nothing failed";
    EXPECT_TRUE(leftovers(*episode).isEmpty());
}

// The cut editor saved the audio of an episode with a video; the person deletes the episode while
// the video is being cut to match. The feed's document is no longer held for that cut (it drops
// the episode at once), and the cut leaves nothing behind when it ends.
TEST_F(SharedRemovalTest, AnEpisodeDeletedWhileItsOtherFileIsCutNoLongerHoldsItsFeed)
{
    makeController();
    ProcessingFixture::FeedWatchingHost host(*controller);
    processor = std::make_unique<Wavelore::EpisodeProcessor>(host);
    controller->setProcessing(processor.get());
    Wavelore::Episode* episode = addEpisodeWithVideo(125);
    episode->setTitle(QStringLiteral("Doomed talk"));
    const QUuid id = episode->id();
    const QUuid feedID = episode->feed()->id();
    const QString document = libraryPath(episode->feed()->feedFileName());
    const QString folder = episodeFolder(*episode);
    const QString audio = pathOf(*episode, Wavelore::MediaKind::audio);
    Snipwise::SnipwiseStore::writeRecord({sponsorAt(12, 17), Snipwise::SponsorCategories::defaultCategories()},
                                         {audio});
    const QString exported = work.filePath(QStringLiteral("export.mp3"));
    TestSupport::await(Snipwise::MediaExporter::exportMedia(audio, exported, {{12, 17}}));

    // The episode takes the length of the editor's audio once it is stored; the video's cut
    // begins at once, and the person deletes the episode in the next turn, while it runs.
    bool deleted = false;
    int holdsLeft = -1;
    QObject::connect(&context(), &Wavelore::ModelContext::modelChanged, controller.get(), [&] {
        const Wavelore::Episode* stored = context().object<Wavelore::Episode>(id);
        if (deleted || !stored || stored->durationSeconds() > 29) {
            return;
        }
        deleted = true;
        ASSERT_EQ(host.holds(feedID), 1) << "the feed waits for the chapters to follow the cut";
        QTimer::singleShot(0, controller.get(), [&] {
            ASSERT_TRUE(processor->processingEpisodeIDs().contains(id)) << "the video is being cut";
            controller->deleteEpisodes({context().object<Wavelore::Episode>(id)});
            holdsLeft = host.holds(feedID);
        });
    });
    processor->handleSnipwiseExport(id, exported, {{12, 17}});
    ASSERT_TRUE(TestSupport::spinUntil([&] { return holdsLeft >= 0; }, 120000));
    EXPECT_EQ(holdsLeft, 0) << "the feed waited for the video's cut of a deleted episode";

    ASSERT_TRUE(TestSupport::spinUntil([&] { return !processor->processingEpisodeIDs().contains(id); }, 300000));
    finishWrites();
    EXPECT_EQ(host.holds(feedID), 0);
    EXPECT_FALSE(TestSupport::readFile(document).contains("Doomed talk"));
    EXPECT_TRUE(QDir(processor->cutWorkFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder));
    controller->setProcessing(nullptr);
    processor.reset(); // before the host it reaches
}

} // namespace
