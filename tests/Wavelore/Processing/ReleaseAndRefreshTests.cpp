/*
 * Drives two timed jobs of an episode processor against a clock that the tests move by hand:
 * showing hidden episodes in the feed at their release time, and asking the sponsor database again
 * about episodes already cut. The release tests hide episodes, arm the schedule, advance the clock
 * and read the titles back from the written feed document. The refresh tests set `sponsorReply`,
 * run a lookup, then check the count in `sponsorLookups`, the media files and the record of cuts
 * found through the kept original's path. Each test calls `make()` before it uses the controller
 * or processor.
 */
#include "Wavelore/Processing/PipelineFixture.h"

#include "SnipwiseKit/SnipwiseStore.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Storage/KeptOriginal.h"
#include "support/MediaFixtures.h"

#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

using PipelineFixture::sponsorAnswer;
using TestSupport::FakeHttpServer;
using Wavelore::Episode;
using Wavelore::EpisodeProcessor;

class ReleaseTest : public PipelineFixture::PipelineTest {
protected:
    // A shown episode hidden until `delay` from now (none: hidden by hand).
    Episode* addHidden(Wavelore::PodcastFeed* feed, const QString& title, std::optional<std::chrono::minutes> delay)
    {
        Episode* episode = addMediaEpisode(feed, ProcessingFixture::toneMp3(10), title + QStringLiteral(".mp3"));
        episode->setTitle(title);
        episode->setIsHiddenFromRSS(true);
        if (delay) {
            // A delay of 60 minutes adds 3600 s to the test clock's time, not the machine's; a
            // delay of 0 makes the episode due as soon as the schedule is armed.
            episode->setRssReleaseAt(clock.now().addSecs(std::chrono::seconds(*delay).count()));
        }
        return episode;
    }
    // Titles in the feed document on disk, sorted so that tests need not know the order of its
    // entries. Pending writes are finished first, or the document could still be the one from
    // before the change.
    QStringList feedTitles(const Wavelore::PodcastFeed& feed)
    {
        finishWrites();
        QStringList titles;
        // A feed without a document counts as one without titles, so a test can poll this method
        // until the first write arrives.
        if (!QFileInfo::exists(libraryPath(feed.feedFileName()))) {
            return titles;
        }
        for (const QJsonValue& entry : TestSupport::feedparserEntries(libraryPath(feed.feedFileName()))) {
            titles.append(entry[QStringLiteral("title")].toString());
        }
        titles.sort();
        return titles;
    }
};

TEST_F(ReleaseTest, OnlyEpisodesWithAReleaseTimeAreReleasedAndTheHideCommandLeavesThemWaiting)
{
    make();
    Wavelore::PodcastFeed* feed = addFeed(QStringLiteral("Feed"));
    Episode* byHand = addHidden(feed, QStringLiteral("By hand"), std::nullopt);
    Episode* waiting = addHidden(feed, QStringLiteral("Waiting"), std::chrono::minutes(60));
    const QDateTime releaseAt = *waiting->rssReleaseAt();
    controller->saveContext();

    // Both are hidden already. Hiding `waiting` again must not turn it into an episode hidden by
    // hand, which would lose its release time.
    processor->setHiddenFromRSS({byHand, waiting}, true);
    EXPECT_EQ(waiting->rssReleaseAt(), releaseAt);
    EXPECT_EQ(processor->pendingReleaseAt(), std::nullopt) << "nothing changed, so nothing was rescheduled";

    processor->scheduleRSSRelease();
    EXPECT_EQ(processor->pendingReleaseAt(), releaseAt);
    // The task sleeps in short slices; after the machine slept through the release time the
    // next slice finds it has passed.
    clock.advance(std::chrono::minutes(1));
    // One minute in, 59 remain: a single sleeper shows that the task still waits and that no
    // second one was started.
    EXPECT_EQ(clock.sleeperCount(), 1);
    EXPECT_TRUE(waiting->isHiddenFromRSS());
    clock.advance(std::chrono::hours(5));
    ASSERT_TRUE(runUntil([&] { return !waiting->isHiddenFromRSS(); }));

    EXPECT_TRUE(byHand->isHiddenFromRSS());
    EXPECT_EQ(feedTitles(*feed), QStringList{QStringLiteral("Waiting")});
    EXPECT_FALSE(context().hasChanges());
    EXPECT_EQ(processor->pendingReleaseAt(), std::nullopt);
    EXPECT_EQ(sponsorLookups, 0) << "an episode without a video link is never looked up";
}

TEST_F(ReleaseTest, ShowingAWaitingEpisodeByHandShowsItAtOnceAndReArmsForTheNext)
{
    make();
    Wavelore::PodcastFeed* feed = addFeed(QStringLiteral("Feed"));
    Episode* first = addHidden(feed, QStringLiteral("First"), std::chrono::minutes(60));
    Episode* second = addHidden(feed, QStringLiteral("Second"), std::chrono::minutes(120));
    controller->saveContext();
    processor->scheduleRSSRelease();
    // Of two waiting episodes the earlier one sets the pending time: 60 minutes, not 120.
    EXPECT_EQ(processor->pendingReleaseAt(), first->rssReleaseAt());

    // Showing by hand also clears the release time, or the schedule would stay armed for an
    // episode already in the feed. The pending time moves on to 120 minutes without another call
    // to `scheduleRSSRelease`.
    processor->setHiddenFromRSS({first}, false);

    EXPECT_FALSE(first->isHiddenFromRSS());
    EXPECT_EQ(first->rssReleaseAt(), std::nullopt);
    EXPECT_EQ(processor->pendingReleaseAt(), second->rssReleaseAt());
    EXPECT_EQ(feedTitles(*feed), QStringList{QStringLiteral("First")});

    // Deleting the one that waits leaves no release pending.
    controller->deleteEpisodes({second});
    EXPECT_EQ(processor->pendingReleaseAt(), std::nullopt);
}

TEST_F(ReleaseTest, ADueEpisodeWaitsForItsProcessingAndACancelledPassKeepsWhatItReleased)
{
    make();
    Wavelore::PodcastFeed* feed = addFeed(QStringLiteral("Feed"));
    Episode* ready = addHidden(feed, QStringLiteral("Ready"), std::chrono::minutes(0));
    Episode* busy = addHidden(feed, QStringLiteral("Busy"), std::chrono::minutes(0));
    controller->saveContext();
    // The guard marks the episode as being processed for as long as it lives. It is held by
    // pointer so that the test can end it midway with `reset()`.
    auto running = std::make_unique<EpisodeProcessor::EpisodeGuard>(*processor, busy->id());

    processor->scheduleRSSRelease();
    // Waits for both: `ready` is released, and the pass sleeps on the clock because `busy` is
    // still held. If the clock moved before the pass slept, there would be no sleeper to wake and
    // the next check would prove nothing.
    ASSERT_TRUE(TestSupport::spinUntil([&] { return !ready->isHiddenFromRSS() && clock.sleeperCount() == 1; }));
    clock.advance(std::chrono::seconds(3));
    QCoreApplication::processEvents();
    EXPECT_TRUE(busy->isHiddenFromRSS());

    // A new schedule cancels the waiting pass: what it released is saved and published anyway.
    processor->scheduleRSSRelease();
    ASSERT_TRUE(TestSupport::spinUntil([&] { return feedTitles(*feed) == QStringList{QStringLiteral("Ready")}; }));
    EXPECT_FALSE(ready->isHiddenFromRSS());

    // With the guard gone, the second schedule, which has been waiting meanwhile, releases the
    // episode without being armed again.
    running.reset();
    ASSERT_TRUE(runUntil([&] { return !busy->isHiddenFromRSS(); }));
    EXPECT_EQ(feedTitles(*feed), (QStringList{QStringLiteral("Busy"), QStringLiteral("Ready")}));
    EXPECT_FALSE(context().hasChanges());
}

// The episodes start with 60 s of sound, so the length after a cut tells how much was removed.
class RefreshTest : public PipelineFixture::PipelineTest {
protected:
    // A video episode already cut once with the segments of the database's first answer.
    Episode* addCutVideo(const Snipwise::TimeRanges& cuts)
    {
        Episode* episode = addVideoEpisode(addFeed(QStringLiteral("Channel")));
        QList<Snipwise::SnipwiseSegment> segments;
        for (const Snipwise::TimeRange& cut : cuts) {
            segments.append({QStringLiteral("s"), Snipwise::SponsorCategory::sponsor, {cut.start, cut.end}});
        }
        // Runs the real cut, so that the kept original and its record exist for later answers to
        // be compared with.
        EXPECT_TRUE(TestSupport::await(
            processor->applySponsorCut(episode->id(), segments, Snipwise::SponsorCategories::defaultCategories())));
        // Starts the half-hour throttle now, as if the lookup that gave these segments had just
        // been made.
        episode->setSponsorCheckedAt(clock.now());
        return episode;
    }
    // Identifies the file behind a path, or gives 0 if it cannot be read. A new file put in its
    // place has another number even under the same name, so an unchanged number shows that no cut
    // replaced it.
    static quint64 inode(const QString& path)
    {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
    }
};

TEST_F(RefreshTest, ThePassLooksAnEpisodeUpAtMostEveryHalfHourAndCutsOnlyAChangedAnswer)
{
    make();
    Episode* episode = addCutVideo({{10, 15}});
    const QString audio = mediaPath(*episode);
    const quint64 cutFile = inode(audio);
    sponsorReply = sponsorAnswer({{"sponsor", 10, 15}});

    clock.advance(std::chrono::minutes(20));
    TestSupport::await(processor->refreshSponsorSegments());
    EXPECT_EQ(sponsorLookups, 0) << "looked up 20 minutes ago";

    // 20 and 11 make 31 minutes since the last check, just past the half hour.
    clock.advance(std::chrono::minutes(11));
    TestSupport::await(processor->refreshSponsorSegments());
    EXPECT_EQ(sponsorLookups, 1);
    EXPECT_EQ(episode->sponsorCheckedAt(), clock.now());
    EXPECT_EQ(inode(audio), cutFile) << "the same answer cuts nothing";

    // A segment that moved by a fraction of a second is a different answer.
    sponsorReply = sponsorAnswer({{"sponsor", 10, 15.5}});
    // The last lookup restarted the throttle although it cut nothing, so another 31 minutes have
    // to pass.
    clock.advance(std::chrono::minutes(31));
    TestSupport::await(processor->refreshSponsorSegments());
    EXPECT_EQ(sponsorLookups, 2);
    EXPECT_EQ(Snipwise::SnipwiseStore::loadCutRanges(Wavelore::keptOriginalPath(audio)),
              (Snipwise::TimeRanges{{10, 15.5}}));
    // Cutting 10–15.5 s from the original leaves 60 − 5.5 = 54.5 s. Cutting the already shortened
    // file again would leave 55 − 5.5 = 49.5 s.
    EXPECT_NEAR(duration(audio), 54.5, 0.2);
    EXPECT_NEAR(episode->durationSeconds(), 54.5, 0.2);
    EXPECT_FALSE(processor->isRefreshingSponsorSegments());
    EXPECT_TRUE(idle());
}

// A cut of a video reaches on to its next key frame, which the chapter list keeps, while the
// record keeps the segment as the database named it: the same answer later is what was cut
// already, while a segment that grew is cut again, from the sound as asked.
TEST_F(RefreshTest, TheSameAnswerDoesNotCutAgainWhereTheVideoRemovedMore)
{
    make();
    QTemporaryDir work;
    const QString source = work.filePath(QStringLiteral("source.mp4"));
    // The checks below rely on key frames at 15 s and 20 s: a cut ending at 13 s resumes at the
    // first, one ending at 17 s at the second.
    ASSERT_EQ(TestSupport::makeVideoWithKeyFrames(source, 60, 125, false), QString());
    Episode* episode = addVideoEpisode(addFeed(QStringLiteral("Channel")));
    episode->setVideoFileName(QStringLiteral("episode.mp4"));
    const QString video =
        QDir(storage.episodeDirectory(*episode->feed(), episode->id())).filePath(QStringLiteral("episode.mp4"));
    ASSERT_TRUE(QFile::copy(source, video));
    QFile::setPermissions(video, QFile::ReadOwner | QFile::WriteOwner);
    const QString audio = mediaPath(*episode);
    ASSERT_TRUE(TestSupport::await(
        processor->applySponsorCut(episode->id(), {{QStringLiteral("s"), Snipwise::SponsorCategory::sponsor, {10, 13}}},
                                   Snipwise::SponsorCategories::defaultCategories())));
    // The record says 10–13 s although the video lost 10–15 s. If the next answer were compared
    // with the video's loss, 13 would differ from 15 and the same segment would be cut again.
    EXPECT_EQ(Snipwise::SnipwiseStore::loadCutRanges(Wavelore::keptOriginalPath(audio)),
              (Snipwise::TimeRanges{{10, 13}}));
    EXPECT_EQ(episode->chapterList().removalOf(Wavelore::MediaKind::video).value(0).end, 15000);
    const quint64 audioFile = inode(audio);
    const quint64 videoFile = inode(video);

    sponsorReply = sponsorAnswer({{"sponsor", 10, 13}});
    TestSupport::await(processor->refreshEpisodeSponsors(episode->id(), true));
    EXPECT_EQ(sponsorLookups, 1);
    EXPECT_EQ(inode(audio), audioFile) << "what the database names is cut already";
    EXPECT_EQ(inode(video), videoFile);

    sponsorReply = sponsorAnswer({{"sponsor", 10, 17}});
    TestSupport::await(processor->refreshEpisodeSponsors(episode->id(), true));
    EXPECT_EQ(sponsorLookups, 2);
    EXPECT_EQ(Snipwise::SnipwiseStore::loadCutRanges(Wavelore::keptOriginalPath(audio)),
              (Snipwise::TimeRanges{{10, 17}}));
    // The sound loses the 7 s asked for, while the video loses 10–20 s and drops from 60 s to 50
    // s. That is why the video's removal is looked up by its own kind.
    EXPECT_NEAR(duration(audio), duration(Wavelore::keptOriginalPath(audio)) - 7, 0.05);
    EXPECT_EQ(episode->chapterList().removalOf(Wavelore::MediaKind::video).value(0).end, 20000);
    EXPECT_NEAR(duration(video), 50, 0.1);
}

// The person switched the sponsor read back on in the cut editor: the database's same answer
// changes nothing, and a changed one cuts its new segment while the read stays in the file.
TEST_F(RefreshTest, ASegmentSwitchedOffStaysInTheFileWhenTheAnswerChanges)
{
    make();
    Episode* episode = addVideoEpisode(addFeed(QStringLiteral("Channel")));
    const QString audio = mediaPath(*episode);
    Snipwise::SnipwiseSegment read{QStringLiteral("segment-1"), Snipwise::SponsorCategory::sponsor, {10, 15}};
    // A segment switched off stays in the file and in the record, so just the promotion's 5 s go
    // and 55 s remain.
    read.isEnabled = false;
    const Snipwise::SnipwiseSegment promotion{
        QStringLiteral("segment-2"), Snipwise::SponsorCategory::selfpromo, {30, 35}};
    ASSERT_TRUE(TestSupport::await(processor->applySponsorCut(episode->id(), {read, promotion},
                                                              Snipwise::SponsorCategories::defaultCategories())));
    episode->setSponsorCheckedAt(clock.now());
    ASSERT_NEAR(duration(audio), 55, 0.2);
    const quint64 cutFile = inode(audio);
    // The recorded segments as text, in the record's order. A missing record gives an empty list,
    // so the comparison fails with a readable message instead of reading through an empty
    // optional.
    const auto switches = [&] {
        QStringList shown;
        const auto record = Snipwise::SnipwiseStore::readRecord(Wavelore::keptOriginalPath(audio));
        for (const auto& segment : record ? record->segments : QList<Snipwise::SnipwiseSegment>()) {
            shown.append(segment.id + (segment.isEnabled ? QStringLiteral(" on") : QStringLiteral(" off")));
        }
        return shown.join(QStringLiteral(", ")).toStdString();
    };

    sponsorReply = sponsorAnswer({{"sponsor", 10, 15}, {"selfpromo", 30, 35}});
    TestSupport::await(processor->refreshEpisodeSponsors(episode->id(), true));
    EXPECT_EQ(sponsorLookups, 1);
    EXPECT_EQ(inode(audio), cutFile) << "the same answer cuts nothing";
    EXPECT_EQ(switches(), "segment-1 off, segment-2 on");

    // The new segment comes last in the answer but lies at 20 s, between the others. Its id
    // follows the answer's order while the record is in order of time, hence 1, 3, 2 below. The
    // sound goes from 55 s to 50 s; with the read cut as well it would be 45 s.
    sponsorReply = sponsorAnswer({{"sponsor", 10, 15}, {"selfpromo", 30, 35}, {"interaction", 20, 25}});
    TestSupport::await(processor->refreshEpisodeSponsors(episode->id(), true));
    EXPECT_EQ(sponsorLookups, 2);
    EXPECT_NEAR(duration(audio), 50, 0.2) << "the new reminder left the file, the read stayed";
    EXPECT_EQ(switches(), "segment-1 off, segment-3 on, segment-2 on");
    EXPECT_TRUE(idle());
}

// The database shortened the read it named (10–20 s to 12–18 s): the next refresh cuts again from
// the uncut original, so the seconds either side that it no longer names are back in the file.
TEST_F(RefreshTest, ASegmentTheDatabaseShortenedGivesBackWhatItNoLongerNames)
{
    make();
    Episode* episode = addVideoEpisode(addFeed(QStringLiteral("Channel")));
    const QString audio = mediaPath(*episode);
    sponsorReply = sponsorAnswer({{"sponsor", 10, 20}});
    // Nothing was cut before, so this lookup makes the first cut itself: 60 − 10 = 50 s.
    TestSupport::await(processor->refreshEpisodeSponsors(episode->id(), true));
    ASSERT_NEAR(duration(audio), 50, 0.2);

    sponsorReply = sponsorAnswer({{"sponsor", 12, 18}});
    TestSupport::await(processor->refreshEpisodeSponsors(episode->id(), true));
    EXPECT_EQ(sponsorLookups, 2);
    // 60 − 6 = 54 s, which the 50 s file could not yield, as 10–12 s and 18–20 s are missing from
    // it.
    EXPECT_NEAR(duration(audio), 54, 0.2);
    const Snipwise::TimeRanges recorded = Snipwise::SnipwiseStore::loadCutRanges(Wavelore::keptOriginalPath(audio));
    ASSERT_EQ(recorded.size(), 1);
    EXPECT_NEAR(recorded[0].start, 12, 0.1);
    EXPECT_NEAR(recorded[0].end, 18, 0.1);
    EXPECT_TRUE(idle());
}

TEST_F(RefreshTest, AForcedCheckIgnoresTheThrottleButNeverAnEpisodeAtWork)
{
    make();
    Episode* episode = addCutVideo({{10, 15}});
    // This setting governs the periodic pass; a forced check of one episode still asks, as the
    // count of 1 below shows.
    preferences.setSponsorRefreshEnabled(false);

    {
        // Forcing overrides the half hour but not a running job, which may be working on the same
        // files. The inner scope ends the guard before the next check.
        const EpisodeProcessor::EpisodeGuard running(*processor, episode->id());
        TestSupport::await(processor->refreshEpisodeSponsors(episode->id(), true));
        EXPECT_EQ(sponsorLookups, 0);
    }
    TestSupport::await(processor->refreshSponsorSegments());
    EXPECT_EQ(sponsorLookups, 0) << "the periodic pass is off";
    TestSupport::await(processor->refreshEpisodeSponsors(episode->id(), true));
    EXPECT_EQ(sponsorLookups, 1);

    // With removal itself switched off, even a forced check asks nothing, so the count stays at 1.
    preferences.setRemoveSponsorBlockSegments(false);
    TestSupport::await(processor->refreshEpisodeSponsors(episode->id(), true));
    EXPECT_EQ(sponsorLookups, 1);
}

TEST_F(RefreshTest, AnEpisodeIsWatchedForItsWindowAndLookedUpOnceAfterIt)
{
    make();
    Episode* episode = addVideoEpisode(addFeed(QStringLiteral("Channel")));
    const QDateTime published = QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);
    episode->setPublishedAt(published);
    episode->setCreatedAt(published.addSecs(5 * 60));
    // Six hours after 10:05, when the episode was created, rather than after its publication at
    // 10:00.
    EXPECT_EQ(processor->sponsorRefreshWindowEnd(*episode), QDateTime(QDate(2026, 3, 2), QTime(16, 5), Qt::UTC));

    struct Case {
        const char* name;
        std::optional<QDateTime> checkedAt;
        bool watched;
    };
    // No time and the year 1 are different states: the first is not watched, the second stands for
    // a question still open and is. The last two lie either side of the end at 16:05: 11:00 is
    // inside, 16:06 is past it.
    const Case cases[] = {
        {"never checked", std::nullopt, false},
        {"asked, no answer yet", QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC), true},
        {"checked inside the window", published.addSecs(3600), true},
        {"checked after the window", QDateTime(QDate(2026, 3, 2), QTime(16, 6), Qt::UTC), false},
    };
    for (const Case& c : cases) {
        episode->setSponsorCheckedAt(c.checkedAt);
        EXPECT_EQ(processor->shouldRefreshSponsors(*episode), c.watched) << c.name;
    }

    // A lookup that fails after the window ends the watch; inside it, it changes nothing.
    sponsorReply = FakeHttpServer::text(500, "down");
    // The table left the time at 16:06, which ends the watch. Setting it to 11:00 puts the episode
    // back under watch, so that the pass asks about it.
    episode->setSponsorCheckedAt(published.addSecs(3600));
    // `advance` takes a step rather than a time, so the distance to 10:00 the next day is worked
    // out from where the clock stands.
    clock.advance(std::chrono::seconds(published.addDays(1).toSecsSinceEpoch() - clock.now().toSecsSinceEpoch()));
    TestSupport::await(processor->refreshSponsorSegments());
    EXPECT_EQ(sponsorLookups, 1);
    EXPECT_EQ(episode->sponsorCheckedAt(), clock.now());
    EXPECT_FALSE(processor->shouldRefreshSponsors(*episode));
}

} // namespace
