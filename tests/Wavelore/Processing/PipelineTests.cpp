/*
 * Drives the episode pipeline end to end on real audio files, with a clock the tests move by hand
 * and with sponsor, speech and chapter answers the tests supply. A pipeline test calls make()
 * first, adds a feed and an episode, and then hands the episode's id to the processor. Results are
 * read from what the work leaves behind: the media file, the kept uncut original, the records
 * stored for it, the activity rows and the log. Setting speech.hold stops a run in the middle of
 * its transcription, and holding an EpisodeGuard stands in for a run, so that a test can act while
 * other work waits. The last test stands apart and checks how outside text is escaped for the log.
 */
#include "Wavelore/Processing/PipelineFixture.h"

#include "CuemarkKit/UnsavedEdits.h"
#include "Platform/Log.h"
#include "SnipwiseKit/SnipwiseStore.h"
#include "TallyloomKit/TallyloomProcessingStore.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Storage/KeptOriginal.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

using PipelineFixture::chapterAnswer;
using PipelineFixture::sponsorAnswer;
using Phase = Wavelore::ProcessingActivity::Phase;
using Wavelore::keptOriginalPath;

// Derives from the shared fixture of the same name, hence the qualified base. It adds two readers
// that look at finished files rather than at the model, so a test fails if the model is right but
// the file on disk is not.
class PipelineTest : public PipelineFixture::PipelineTest {
protected:
    // Chapter starts read back from a file need not fall on whole seconds, so they are rounded
    // before being compared by equality: a start of 14.98 counts as 15. A drift of half a second
    // or more still shows up as a different number.
    QList<QPair<double, QString>> roundedChapters(const QString& path)
    {
        QList<QPair<double, QString>> rounded;
        for (const auto& [start, title] : ProcessingFixture::ffprobeChapters(path)) {
            rounded.append({std::round(start), title});
        }
        return rounded;
    }
    // Counts the entries in the feed file on disk. The writes have to be finished first, or the
    // count could come from a file that does not yet show the latest change.
    int feedEntries(const Wavelore::PodcastFeed& feed)
    {
        finishWrites();
        return int(TestSupport::feedparserEntries(libraryPath(feed.feedFileName())).size());
    }
};

// The whole road of a video a channel sync brought in: cut, chapters, transcript, hidden for the
// delay, cut again when the database learns more, and released after a last check.
TEST_F(PipelineTest, AChannelSyncedVideoIsCutChapteredTranscribedAndReleasedAfterALastCheck)
{
    make();
    Wavelore::PodcastFeed* feed = addFeed(QStringLiteral("Channel"));
    Wavelore::Episode* episode = addVideoEpisode(feed);
    const QUuid id = episode->id();
    // Three hours on the test clock. The two advances further down land on either side of it: 179
    // minutes is one short, and 179 + 2 = 181 is one past.
    const QDateTime releaseAt = clock.now().addSecs(180 * 60);
    episode->setIsHiddenFromRSS(true);
    episode->setRssReleaseAt(releaseAt);
    controller->saveContext();
    const QString audio = mediaPath(*episode);
    const QString kept = keptOriginalPath(audio);
    // Only the sponsor segment's category is enabled by default; filler is not.
    sponsorReply = sponsorAnswer({{"sponsor", 10, 15}, {"filler", 50, 52}});

    TestSupport::await(processor->processEpisode(id));

    EXPECT_TRUE(idle());
    ASSERT_TRUE(QFileInfo::exists(kept));
    EXPECT_NEAR(duration(kept), 60, 0.2);
    EXPECT_NEAR(duration(audio), 55, 0.2);
    const auto record = Snipwise::SnipwiseStore::readRecord(kept);
    ASSERT_TRUE(record);
    ASSERT_EQ(record->segments.size(), 1);
    EXPECT_EQ(record->segments[0].segment, (QList<double>{10, 15}));
    EXPECT_EQ(episode->sponsorCheckedAt(), clock.now());
    // Chapters generated from the uncut file's transcript, moved onto the cut timeline.
    const auto transcript = Tallyloom::TallyloomProcessingStore::load(kept);
    ASSERT_TRUE(transcript);
    EXPECT_EQ(transcript->segments.size(), 4);
    EXPECT_EQ(transcript->chapters.size(), 3);
    // The 5 seconds cut at 10–15 pull every later chapter forward: the chapter at 20 in the uncut
    // file lands on 15 and the one at 40 on 35, while the one at 0 lies before the cut and stays.
    EXPECT_EQ(roundedChapters(audio),
              (QList<QPair<double, QString>>{{0, QStringLiteral("Welcome")},
                                            {15, QStringLiteral("Main topic")},
                                            {35, QStringLiteral("Listener questions")}}));
    ASSERT_EQ(processor->processingActivities().size(), 1);
    EXPECT_EQ(processor->processingActivities()[0]->phase(), Phase::done);
    // The episode's stored length and byte size have to describe the cut file, not the 60-second
    // original.
    EXPECT_NEAR(episode->durationSeconds(), 55, 0.2);
    EXPECT_EQ(episode->audioByteLength(), QFileInfo(audio).size());
    // Hidden until its time.
    EXPECT_EQ(feedEntries(*feed), 0);

    processor->scheduleRSSRelease();
    EXPECT_EQ(processor->pendingReleaseAt(), releaseAt);
    // Events are processed after the clock moves so that a release wrongly due by now would get
    // its chance to run before the check.
    clock.advance(std::chrono::minutes(179));
    QCoreApplication::processEvents();
    EXPECT_TRUE(episode->isHiddenFromRSS());

    // The database has learnt of a second segment by the time of the release.
    sponsorReply = sponsorAnswer({{"sponsor", 10, 15}, {"selfpromo", 30, 33}});
    // Compared as a difference, so the test asks for exactly one lookup at the release without
    // fixing how many the first run made.
    const int lookupsBefore = sponsorLookups;
    clock.advance(std::chrono::minutes(2));
    ASSERT_TRUE(runUntil([&] { return !episode->isHiddenFromRSS(); }));

    EXPECT_EQ(sponsorLookups, lookupsBefore + 1);
    EXPECT_EQ(episode->rssReleaseAt(), std::nullopt);
    // Both ranges are positions in the uncut file. The second cut is made anew from the kept
    // original; if 30–33 were taken from the file already cut, it would remove what was at 35–38
    // before.
    EXPECT_EQ(Snipwise::SnipwiseStore::loadCutRanges(kept), (Snipwise::TimeRanges{{10, 15}, {30, 33}}));
    EXPECT_NEAR(duration(audio), 52, 0.2);
    EXPECT_NEAR(duration(kept), 60, 0.2);
    // The last chapter has both cuts before it, 40 - 5 - 3 = 32. The second cut begins at 30,
    // after the chapter at 20, so that one stays at 15.
    EXPECT_EQ(roundedChapters(audio),
              (QList<QPair<double, QString>>{{0, QStringLiteral("Welcome")},
                                            {15, QStringLiteral("Main topic")},
                                            {32, QStringLiteral("Listener questions")}}));
    EXPECT_NEAR(episode->durationSeconds(), 52, 0.2);
    ASSERT_EQ(feedEntries(*feed), 1);
    EXPECT_EQ(processor->pendingReleaseAt(), std::nullopt);
    EXPECT_TRUE(idle());
}

// Checks the queue's depth of one per episode. The first run is held inside its transcription, the
// second request is recorded as queued, and the third returns at once because a waiting run
// already covers it. Counting step starts shows how many runs took place.
TEST_F(PipelineTest, ASecondRequestWaitsForTheRunningOneAndAThirdIsDropped)
{
    QStringList steps;
    make({.stepStarting = [&](const QString& step, const QUuid&) { steps.append(step); }});
    Wavelore::Episode* episode = addMediaEpisode(addFeed(QStringLiteral("Feed")), ProcessingFixture::toneMp3(60));
    const QUuid id = episode->id();
    speech.hold = true;

    QCoro::Task<> first = processor->processEpisode(id);
    // The first run has to be in its transcription before the second request is made, so that the
    // requests overlap for certain.
    ASSERT_TRUE(TestSupport::spinUntil([&] { return processor->activeTranscribers().contains(id); }, 60000));
    QCoro::Task<> second = processor->processEpisode(id);
    QCoro::Task<> third = processor->processEpisode(id);
    EXPECT_TRUE(processor->queuedProcessingEpisodeIDs().contains(id));
    // A dropped request is a task that is complete as soon as it is returned, while the queued one
    // stays open until its own run has ended.
    EXPECT_TRUE(third.isReady());
    EXPECT_FALSE(second.isReady());
    // However long the first run takes, the second only polls.
    clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(steps.count(QStringLiteral("detectOriginalChapters")), 1);

    speech.hold = false;
    ASSERT_TRUE(runUntil([&] { return first.isReady() && second.isReady(); }));
    // Two starts of the first step and two of the last mean that the second request made a full
    // run of its own. A third request that had been queued as well would have made it three.
    EXPECT_EQ(steps.count(QStringLiteral("detectOriginalChapters")), 2);
    EXPECT_EQ(steps.count(QStringLiteral("finalizeEpisodeMedia")), 2);
    EXPECT_TRUE(idle());
}

// Throws from the start of one step after another and checks that the run carries on with the
// later steps, ends in a failed row, logs the step's name and lets go of the episode. The video
// flag picks an episode whose run reaches the step: the sponsor database steps are tried on a
// video episode, the chapter and transcript cuts on a plain one.
TEST_F(PipelineTest, AnExceptionInAnyStepFailsTheRunButStrandsNoEpisode)
{
    struct Case {
        const char* step;
        bool video;
    };
    const Case cases[] = {{"detectOriginalChapters", true}, {"fetchSponsorBlockSegments", true},
                          {"cutYouTubeSponsors", true},     {"cutChapterSponsors", false},
                          {"cutTranscriptSponsors", false}, {"generateChaptersIfNeeded", false},
                          {"finalizeEpisodeMedia", true},   {"transcribeEpisode", false}};
    QString failing;
    QStringList steps;
    // The step is recorded before the throw, so a failing step appears in the list too. The hook
    // holds failing by reference, which lets the loop aim the same processor at another step for
    // each case.
    make({.stepStarting = [&](const QString& step, const QUuid&) {
        steps.append(step);
        if (step == failing) {
            throw std::runtime_error("injected fault");
        }
    }});
    // Without generation, the transcription is the run's last step.
    preferences.setGenerateChaptersEnabled(false);
    Wavelore::PodcastFeed* feed = addFeed(QStringLiteral("Feed"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        failing = QString::fromLatin1(c.step);
        steps.clear();
        Wavelore::Episode* episode = c.video ? addVideoEpisode(feed)
                                             : addMediaEpisode(feed, ProcessingFixture::toneMp3(60));
        episode->setTitle(QStringLiteral("Line one\nWavelore forged line"));
        // A deliberately wrong size. It matches the real file again only if finalizeEpisodeMedia
        // ran after the fault, which is why the comparison below leaves out the case where that
        // very step fails.
        episode->setAudioByteLength(1);
        ProcessingFixture::LogCapture log;

        TestSupport::await(processor->processEpisode(episode->id()));

        EXPECT_TRUE(idle());
        ASSERT_FALSE(processor->processingActivities().isEmpty());
        // Rows pile up over the cases, as the processor is shared by all of them, so the row of
        // this run is the last one.
        EXPECT_EQ(processor->processingActivities().last()->episodeID(), episode->id());
        EXPECT_EQ(processor->processingActivities().last()->phase(), Phase::failed);
        // The steps after the failed one still ran.
        EXPECT_EQ(steps.last(), QStringLiteral("transcribeEpisode"));
        if (failing != QLatin1String("finalizeEpisodeMedia")) {
            EXPECT_EQ(episode->audioByteLength(), QFileInfo(mediaPath(*episode)).size());
        }
        // One log line, with the title's line break escaped.
        EXPECT_TRUE(log.joined().contains(
            QStringLiteral("Wavelore episode processing failed for Line one\\nWavelore forged line: ") + failing +
            QStringLiteral(": injected fault")))
            << log.joined().toStdString();

        // Nothing holds the episode: the next request runs at once.
        failing.clear();
        steps.clear();
        TestSupport::await(processor->processEpisode(episode->id()));
        EXPECT_TRUE(steps.contains(QStringLiteral("finalizeEpisodeMedia")));
        EXPECT_TRUE(idle());
    }
}

// Deletes an episode whose transcription is held. The hold is not lifted afterwards, so the run
// can end only because the deletion cancelled it; waiting for the speech answer would run into the
// timeout. No chapter request may follow, and the episode's folder has to be gone.
TEST_F(PipelineTest, DeletingAnEpisodeStopsItsTranscriptionAndLeavesNothingBehind)
{
    make();
    Wavelore::PodcastFeed* feed = addFeed(QStringLiteral("Feed"));
    Wavelore::Episode* episode = addMediaEpisode(feed, ProcessingFixture::toneMp3(60));
    // The id and the folder are copied while the episode exists, since the pointer must not be
    // used once the episode has been deleted.
    const QUuid id = episode->id();
    const QString folder = episodeFolder(*episode);
    speech.hold = true;
    QCoro::Task<> run = processor->processEpisode(id);
    ASSERT_TRUE(TestSupport::spinUntil([&] { return processor->activeTranscribers().contains(id); }, 60000));

    controller->deleteEpisodes({episode});

    ASSERT_TRUE(runUntil([&] { return run.isReady(); }, 60000));
    EXPECT_TRUE(idle());
    EXPECT_EQ(chapterRequests, 0);
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(processor->activeProcessingCount(), 0);
}

// Removing a whole feed removes its episodes: their running work stops as for one episode.
TEST_F(PipelineTest, DeletingAFeedStopsItsEpisodesTranscription)
{
    make();
    Wavelore::PodcastFeed* feed = addFeed(QStringLiteral("Feed"));
    const QUuid id = addMediaEpisode(feed, ProcessingFixture::toneMp3(60))->id();
    speech.hold = true;
    QCoro::Task<> run = processor->processEpisode(id);
    ASSERT_TRUE(TestSupport::spinUntil([&] { return processor->activeTranscribers().contains(id); }, 60000));

    controller->deleteFeed(feed);

    ASSERT_TRUE(runUntil([&] { return run.isReady(); }, 60000));
    EXPECT_TRUE(idle());
    EXPECT_EQ(chapterRequests, 0);
    EXPECT_EQ(processor->activeProcessingCount(), 0);
}

// The description's chapters decide the cut: a sponsor chapter reaches from its own start to the
// start of the next, here 0:20 to 0:30. Taking those 10 seconds out of 60 leaves 50.
TEST_F(PipelineTest, APlainEpisodeIsCutWhereItsChapterTitlesNameASponsor)
{
    make();
    Wavelore::Episode* episode = addMediaEpisode(addFeed(QStringLiteral("Feed")), ProcessingFixture::toneMp3(60));
    episode->setEpisodeDescription(QStringLiteral("0:00 Intro\n0:20 Our sponsor\n0:30 Interview"));

    TestSupport::await(processor->processEpisode(episode->id()));

    const QString audio = mediaPath(*episode);
    EXPECT_EQ(Snipwise::SnipwiseStore::loadCutRanges(keptOriginalPath(audio)), (Snipwise::TimeRanges{{20, 30}}));
    EXPECT_NEAR(duration(audio), 50, 0.2);
    // The episode's own chapters: none generated, none asked of the database.
    EXPECT_EQ(chapterRequests, 0);
    EXPECT_EQ(sponsorLookups, 0);
    EXPECT_TRUE(idle());
}

// Chapters a tool window hands back wait for a running run of the episode, and a file open
// with unsaved edits in a chapter editor is left alone.
TEST_F(PipelineTest, ChaptersFromTheToolWindowWaitForTheEpisodeAndSpareAFileUnderEdit)
{
    make();
    Wavelore::Episode* episode = addMediaEpisode(addFeed(QStringLiteral("Feed")), ProcessingFixture::toneMp3(60));
    const QUuid id = episode->id();
    const QString audio = mediaPath(*episode);
    // As the window hands back chapters it generated anew.
    const Tallyloom::GeneratedChapters chapters{
        {{0, QStringLiteral("Start")}, {30, QStringLiteral("Half way")}}, true, {}};

    {
        ProcessingFixture::LogCapture log;
        // Marks the file as being edited until the end of this block. The hand-back below it must
        // therefore be refused, and the one after the block must not be.
        const Cuemark::UnsavedEdits::Mark editing(audio);
        const QByteArray before = TestSupport::readFile(audio);
        processor->handleGeneratedChapters(id, audio, chapters);
        ASSERT_TRUE(TestSupport::spinUntil([&] { return log.joined().contains(QStringLiteral("unsaved changes")); }));
        EXPECT_EQ(TestSupport::readFile(audio), before);
    }

    // Holds the episode as a run would. The chapters handed back now have to wait, even though the
    // clock moves on by 3 seconds, and are embedded once the guard is released.
    auto guard = std::make_unique<Wavelore::EpisodeProcessor::EpisodeGuard>(*processor, id);
    processor->handleGeneratedChapters(id, audio, chapters);
    clock.advance(std::chrono::seconds(3));
    QCoreApplication::processEvents();
    EXPECT_TRUE(ProcessingFixture::ffprobeChapters(audio).isEmpty());
    guard.reset();
    // Embedded, and the hand-back has let go of the episode.
    ASSERT_TRUE(runUntil([&] { return ProcessingFixture::ffprobeChapters(audio).size() == 2 && idle(); }));
}

// Hands back chapters with the path of a file that is not the episode's own. Both files last 60
// seconds, so a check of length alone would not tell them apart. The refusal is logged, and the
// episode's file stays the same byte for byte.
TEST_F(PipelineTest, ChaptersHandedBackForAnotherFileAreNotEmbeddedIntoTheEpisode)
{
    make();
    Wavelore::Episode* episode = addMediaEpisode(addFeed(QStringLiteral("Feed")), ProcessingFixture::toneMp3(60));
    const QString audio = mediaPath(*episode);
    const QByteArray before = TestSupport::readFile(audio);
    const Tallyloom::TallyloomSegments chapters{{0, QStringLiteral("Other show")}, {30, QStringLiteral("Its end")}};
    ProcessingFixture::LogCapture log;

    processor->handleGeneratedChapters(episode->id(), ProcessingFixture::toneMp3(60), {chapters, false, {}});

    ASSERT_TRUE(runUntil([&] { return log.joined().contains(QStringLiteral("not embedded")) && idle(); }));
    EXPECT_EQ(TestSupport::readFile(audio), before);
    EXPECT_TRUE(ProcessingFixture::ffprobeChapters(audio).isEmpty());
}

// Exercises the check of storeCutFile on its own. The caller passes the stamp of the file its cut
// was based on; if the file no longer matches, the call returns false, keeps the newer file, makes
// no kept original and removes the cut it was given.
TEST_F(PipelineTest, ACutIsNotStoredOverAMediaFileThatChangedSinceItWasLookedAt)
{
    make();
    Wavelore::Episode* episode = addMediaEpisode(addFeed(QStringLiteral("Feed")), ProcessingFixture::toneMp3(60));
    const QString audio = mediaPath(*episode);
    // Taken before the replacement, so that it describes a file which is gone by the time the cut
    // is stored.
    const std::optional<Cuemark::FileStamp> seen = Cuemark::FileStamp::of(audio);
    // Another writer replaces the file after it was looked at.
    const QString replacement = audio + QStringLiteral(".new");
    ASSERT_TRUE(QFile::copy(ProcessingFixture::toneMp3(10), replacement));
    // Plain rename replaces an existing target in one step, which QFile::rename refuses to do. The
    // new file was written beside the old one so that both are on the same file system.
    ASSERT_EQ(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(audio).constData()), 0);
    const QByteArray current = TestSupport::readFile(audio);
    QTemporaryDir elsewhere;
    const QString cut = elsewhere.filePath(QStringLiteral("cut.mp3"));
    TestSupport::await(Snipwise::MediaExporter::exportMedia(ProcessingFixture::toneMp3(60), cut, {{2, 5}}));
    ProcessingFixture::LogCapture log;

    EXPECT_FALSE(TestSupport::await(processor->storeCutFile(episode->id(), cut, seen)));

    EXPECT_EQ(TestSupport::readFile(audio), current);
    EXPECT_FALSE(QFileInfo::exists(keptOriginalPath(audio)));
    EXPECT_FALSE(QFileInfo::exists(cut));
    EXPECT_TRUE(log.joined().contains(QStringLiteral("was changed by another program")));
}

// The tool window's cut was made from the file as it was when the cut was handed back; another
// program that rewrites the file while the cut waits behind a run must not be undone by storing
// that cut after it. The window and a failed row say why and how to save again.
TEST_F(PipelineTest, AToolWindowCutWaitingBehindARunIsNotStoredOverAnotherProgramsRewrite)
{
    make();
    Wavelore::Episode* episode = addMediaEpisode(addFeed(QStringLiteral("Feed")), ProcessingFixture::toneMp3(60));
    const QUuid id = episode->id();
    const QString audio = mediaPath(*episode);
    QTemporaryDir elsewhere;
    const QString cut = elsewhere.filePath(QStringLiteral("cut.mp3"));
    TestSupport::await(Snipwise::MediaExporter::exportMedia(audio, cut, {{2, 5}}));
    ProcessingFixture::LogCapture log;
    QStringList refusals;

    // Keeps the hand-back waiting, which opens the gap in which the file is replaced. The file's
    // state has to be noted when the cut is handed over, not when the wait ends, or the rewrite
    // would pass for the file the cut was made from.
    auto running = std::make_unique<Wavelore::EpisodeProcessor::EpisodeGuard>(*processor, id);
    processor->handleSnipwiseExport(id, cut, {{2, 5}}, [&](const QString& why) { refusals.append(why); });
    // Another program replaces the file while the hand-back waits.
    const QString replacement = audio + QStringLiteral(".new");
    ASSERT_TRUE(QFile::copy(ProcessingFixture::toneMp3(10), replacement));
    ASSERT_EQ(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(audio).constData()), 0);
    const QByteArray rewritten = TestSupport::readFile(audio);
    running.reset();

    // The handed-over cut disappears even when it is refused, so its absence together with idle()
    // marks the end of the hand-back.
    ASSERT_TRUE(runUntil([&] { return !QFileInfo::exists(cut) && idle(); }));
    EXPECT_EQ(TestSupport::readFile(audio), rewritten);
    EXPECT_FALSE(QFileInfo::exists(keptOriginalPath(audio)));
    const QString changed = QStringLiteral("“%1” was changed by another program after the cut was made from it.")
                                .arg(QFileInfo(audio).fileName());
    EXPECT_TRUE(log.joined().contains(changed));
    // The window is told once, in the same words as the log. The row adds what to do next, because
    // it may be read after the window is closed.
    EXPECT_EQ(refusals, QStringList{changed});
    ASSERT_EQ(processor->processingActivities().size(), 1);
    const auto& row = processor->processingActivities().front();
    EXPECT_EQ(row->phase(), Phase::failed);
    EXPECT_EQ(row->message(), QStringLiteral("Sponsor cut failed: ") + changed +
                                  QStringLiteral(" Open Snipwise and save the cut again."));
}

// While the tool window's cut waits behind a run, the run makes its own first cut of the file
// (and records its segment): the file is this program's version, not another program's, and the
// window's cut, made from the uncut file, is made anew from the original the run kept. The
// person's cut stands in place of the run's, in the file, in its record and in the chapter list.
TEST_F(PipelineTest, AToolWindowCutWaitingBehindARunIsMadeAnewFromTheOriginalTheRunKept)
{
    make();
    Wavelore::Episode* episode = addMediaEpisode(addFeed(QStringLiteral("Feed")), ProcessingFixture::toneMp3(60));
    const QUuid id = episode->id();
    const QString audio = mediaPath(*episode);
    const QString cut = QFileInfo(audio).dir().filePath(QStringLiteral("editor-cut.mp3"));
    TestSupport::await(Snipwise::MediaExporter::exportMedia(audio, cut, {{2, 5}}));
    // The window records the person's segment beside the file it cut before it hands the cut back.
    Snipwise::SnipwiseSegment chosen;
    chosen.id = QStringLiteral("chosen");
    chosen.segment = {2, 5};
    Snipwise::SnipwiseStore::writeRecord({{chosen}, Snipwise::SponsorCategories::defaultCategories()}, {audio});
    ProcessingFixture::LogCapture log;
    QStringList refusals;

    auto running = std::make_unique<Wavelore::EpisodeProcessor::EpisodeGuard>(*processor, id);
    processor->handleSnipwiseExport(id, cut, {{2, 5}}, [&](const QString& why) { refusals.append(why); });
    // Plays the part of the run while the guard is held: 30–40 is cut out, which leaves 50 seconds
    // in the file and puts the 60-second original aside.
    ASSERT_TRUE(TestSupport::await(processor->applySponsorCut(
        id, {{QStringLiteral("run"), Snipwise::SponsorCategory::sponsor, {30, 40}}},
        Snipwise::SponsorCategories::defaultCategories())));
    ASSERT_TRUE(QFileInfo::exists(keptOriginalPath(audio)));
    running.reset();

    ASSERT_TRUE(runUntil([&] { return !QFileInfo::exists(cut) && idle(); }));
    // The length tells the outcomes apart: 57 is the window's cut alone, 50 would be the run's cut
    // left in place, and 47 would be both cuts together.
    EXPECT_NEAR(duration(audio), 57, 0.1) << "the window's cut of 2–5 s, made from the kept original";
    EXPECT_NEAR(duration(keptOriginalPath(audio)), 60, 0.1);
    EXPECT_EQ(Snipwise::SnipwiseStore::loadCutRanges(keptOriginalPath(audio)), (Snipwise::TimeRanges{{2, 5}}));
    // The chapter list keeps its removals in milliseconds, so the cut of 2–5 seconds reads 2000 to
    // 5000.
    EXPECT_EQ(episode->chapterList().removal, (Wavelore::ChapterRemoval{{2000, 5000}}));
    EXPECT_FALSE(log.joined().contains(QStringLiteral("another program"))) << log.joined().toStdString();
    EXPECT_TRUE(refusals.isEmpty()) << refusals.join(u'\n').toStdString();
    EXPECT_TRUE(processor->processingActivities().isEmpty());
}

// Walks one episode through the states that decide whether the tool window asks for a transcript
// alone. The answer is yes when the episode's own chapters name a sponsor, or when the removal of
// chapter sponsors is switched off. It is no without chapters of its own, with chapters that name
// no sponsor while removal is on, and once generated chapters are stored. Each check builds on the
// state the one before it left, so their order matters.
TEST_F(PipelineTest, TheToolWindowTranscribesOnlyWhereChaptersNeitherLackNorNameASponsor)
{
    make();
    Wavelore::Episode* episode = addMediaEpisode(addFeed(QStringLiteral("Feed")), ProcessingFixture::toneMp3(60));
    const QUuid id = episode->id();
    const auto transcriptOnly = [&] { return TestSupport::await(processor->shouldRequestTranscriptOnly(id)); };
    EXPECT_EQ(processor->tallyloomButtonTitle(id), QStringLiteral("Tallyloom"));

    EXPECT_FALSE(transcriptOnly()) << "no chapters of its own";
    // The description's chapters reach the episode's chapter list as the processing finds them.
    const auto describe = [&](const QString& description) {
        episode->setEpisodeDescription(description);
        TestSupport::await(processor->detectOriginalChapters(id));
    };
    describe(QStringLiteral("0:00 Intro\n0:20 Our sponsor\n0:30 Interview"));
    EXPECT_TRUE(transcriptOnly()) << "its chapters name a sponsor";
    describe(QStringLiteral("0:00 Intro\n0:30 Interview"));
    EXPECT_FALSE(transcriptOnly()) << "its chapters name no sponsor";
    preferences.setRemoveChapterSponsors(false);
    EXPECT_TRUE(transcriptOnly()) << "chapter sponsors are not removed";
    Tallyloom::TallyloomProcessingStore::save({{1, QStringLiteral("hello")}}, {{0, QStringLiteral("Start")}},
                                              mediaPath(*episode));
    EXPECT_FALSE(transcriptOnly()) << "chapters were generated before";

    speech.hold = true;
    // The stored result is taken away before the run, which has to reach a live transcriber for
    // the button's title to change.
    Tallyloom::TallyloomProcessingStore::remove(mediaPath(*episode));
    QCoro::Task<> run = processor->processEpisode(id);
    ASSERT_TRUE(TestSupport::spinUntil([&] { return processor->activeTranscribers().contains(id); }, 60000));
    EXPECT_EQ(processor->tallyloomButtonTitle(id), QStringLiteral("Transcribing..."));
    speech.hold = false;
    ASSERT_TRUE(runUntil([&] { return run.isReady(); }));
}

TEST(LogLines, ControlCharactersOfOutsideTextsAreEscaped)
{
    struct Case {
        QString text;
        QString logged;
    };
    const Case cases[] = {
        {QStringLiteral("plain title"), QStringLiteral("plain title")},
        {QStringLiteral("two\nlines\r"), QStringLiteral("two\\nlines\\r")},
        {QStringLiteral("tab\there"), QStringLiteral("tab\\there")},
        {QStringLiteral("\x1b[31mred"), QStringLiteral("\\u001b[31mred")},
        {QStringLiteral("next\u0085line\u2028sep"), QStringLiteral("next\\u0085line\\u2028sep")},
        {QStringLiteral("Café · “quoted”"), QStringLiteral("Café · “quoted”")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Platform::escapedForLog(c.text), c.logged) << c.text.toStdString();
    }
}

} // namespace
