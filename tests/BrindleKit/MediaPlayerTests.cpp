/*
 * Drives the real MediaPlayer over a fake platform and checks both sides: the state the player
 * reports, and the seeks, rates and observers it asked the platform for. Reports about duration,
 * rate, failure and video tracks are followed by settle() before they are checked, because the
 * player queues them for the main thread, while ticks, seeks and play are checked directly. A
 * known duration comes first in many cases, since seeks are clamped to it. The remaining tests
 * cover pure rules without a player: time formatting and range bounds.
 */
#include "BrindleTestSupport.h"

#include "BrindleKit/NowPlayingInfoCenter.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Brindle;
using BrindleTest::FakePlayer;
using BrindleTest::settle;

namespace {
// NaN compares false with each number and with itself, so a clamp built from comparisons can let
// it through. The tests feed it to formatting, ticks, rates, durations and seeks for that reason.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Keeps the markers in the order given and does not sort them by time. The tie and ordering cases
// below depend on that.
QList<PlayerMarker> markersAt(std::initializer_list<std::pair<const char*, double>> entries)
{
    QList<PlayerMarker> markers;
    for (const auto& [title, time] : entries) {
        markers.append(PlayerMarker{QString::fromUtf8(title), Qt::red, time});
    }
    return markers;
}
} // namespace

// Rounding comes before the split into fields: 59.5 becomes 60 and reads 1:00, and 3599.5 becomes
// 3600 and gains an hour field. Negative and non-finite input reads 0:00, even when hours are
// asked for.
TEST(FormatTime, FollowsTheTimeTextRule)
{
    struct Case {
        double seconds;
        // Left unset, the value itself decides, and hours appear from 3600 s on. A set value
        // forces the choice: 3725 s is 1 h 2 min 5 s, and with false the hour is dropped, giving
        // 2:05 and not 62:05.
        std::optional<bool> showHours;
        const char* expected;
    };
    const Case cases[] = {
        {0, std::nullopt, "0:00"},
        {59.4, std::nullopt, "0:59"},
        {59.5, std::nullopt, "1:00"},
        {3599.4, std::nullopt, "59:59"},
        {3599.5, std::nullopt, "1:00:00"},
        {3725, false, "2:05"},
        {3725, std::nullopt, "1:02:05"},
        {65, true, "0:01:05"},
        {36000, std::nullopt, "10:00:00"},
        {-1, std::nullopt, "0:00"},
        {-0.0, std::nullopt, "0:00"},
        {kNaN, std::nullopt, "0:00"},
        {kInfinity, std::nullopt, "0:00"},
        {-kInfinity, true, "0:00"},
        {0.5, std::nullopt, "0:01"},
    };
    for (const auto& c : cases) {
        // An unset showHours is printed as -1, so a failure message tells it apart from false (0)
        // and true (1).
        EXPECT_EQ(MediaPlayer::formatTime(c.seconds, c.showHours).toStdString(), c.expected)
            << c.seconds << " showHours " << (c.showHours ? int(*c.showHours) : -1);
    }
}

TEST(PlayerRange, OrdersItsBoundsAndIncludesBoth)
{
    // The bounds are passed in reverse, 20 before 10, so the checks below hold only if the
    // constructor sorts them.
    PlayerRange range(QStringLiteral("Sponsor"), Qt::green, 20, 10);
    EXPECT_EQ(range.start(), 10);
    EXPECT_EQ(range.end(), 20);
    EXPECT_TRUE(range.contains(10));
    EXPECT_TRUE(range.contains(20));
    EXPECT_FALSE(range.contains(20.001));
    // A disabled range contains nothing, although 15 lies well between 10 and 20.
    range.isEnabled = false;
    EXPECT_FALSE(range.contains(15));
}

TEST(MediaPlayer, LoadsWithoutPlayingAndFollowsThePlatformReports)
{
    FakePlayer p;
    // Without a given title the file name supplies it, minus the last suffix only: "My
    // Talk.final.mp3" keeps ".final".
    p->load(QUrl::fromLocalFile(QStringLiteral("/media/My Talk.final.mp3")), std::nullopt, false, 0);
    EXPECT_EQ(p->title(), QStringLiteral("My Talk.final"));
    EXPECT_TRUE(p.fake->hasItem());
    EXPECT_TRUE(p.fake->rateRequests.empty());
    // Loading registers a single time observer, at an interval of 0.2. A second one would deliver
    // each position twice.
    EXPECT_EQ(p.fake->observerIntervals.size(), 1u);
    EXPECT_DOUBLE_EQ(p.fake->observerIntervals.begin()->second, 0.2);

    // Unknown, zero and negative durations are ignored; small changes are not written.
    p.fake->setItemDuration(kNaN);
    // Each report needs its own settle(). Without it the check would read the duration from before
    // the report and could pass for the wrong reason.
    settle();
    EXPECT_EQ(p->duration(), 0);
    p.fake->setItemDuration(-3);
    settle();
    EXPECT_EQ(p->duration(), 0);
    p.fake->setItemDuration(120);
    settle();
    EXPECT_EQ(p->duration(), 120);
    // This differs from the stored 120 by only 0.005, which is too little to be written, so the
    // old value stays.
    p.fake->setItemDuration(120.005);
    settle();
    EXPECT_EQ(p->duration(), 120);

    // Ticks report the position, never below 0, NaN as 0.
    p.fake->tick(12.5);
    EXPECT_EQ(p->currentTime(), 12.5);
    p.fake->tick(-1);
    EXPECT_EQ(p->currentTime(), 0);
    p.fake->tick(kNaN);
    EXPECT_EQ(p->currentTime(), 0);

    // The platform stopping at the end reports rate 0; a NaN rate counts as playing.
    p.fake->reportRate(1);
    settle();
    EXPECT_TRUE(p->isPlaying());
    p.fake->reportRate(0);
    settle();
    EXPECT_FALSE(p->isPlaying());
    // NaN is unequal to 0, so a rule of "any rate other than 0 is playing" gives true here.
    p.fake->reportRate(float(kNaN));
    settle();
    EXPECT_TRUE(p->isPlaying());
}

TEST(MediaPlayer, StartsAtTheGivenPositionWithTheDefaultTolerance)
{
    FakePlayer p;
    // The start position reaches the platform although no duration is known yet. An ordinary seek
    // at this stage would be clamped to 0, as the next test shows.
    p->load(QUrl::fromLocalFile(QStringLiteral("/media/a.mp3")), QStringLiteral("Episode"), false, 42);
    EXPECT_EQ(p->title(), QStringLiteral("Episode"));
    ASSERT_EQ(p.fake->seeks.size(), 1u);
    EXPECT_EQ(p.fake->seeks[0].time, 42);
    EXPECT_TRUE(p.fake->seeks[0].defaultTolerance);
    // It stands there before its first tick, so a place saved meanwhile is the one it was sent to.
    EXPECT_EQ(p->currentTime(), 42);
}

TEST(MediaPlayer, SeeksAreClampedToTheDuration)
{
    FakePlayer p;
    p->load(QUrl::fromLocalFile(QStringLiteral("/media/a.mp3")), std::nullopt, false, 0);
    // An unknown duration counts as 0, so the allowed span is 0 to 0 and 30 becomes 0.
    p->seek(30);
    EXPECT_EQ(p->currentTime(), 0) << "before the duration is known every seek lands at 0";

    p.fake->setItemDuration(100);
    settle();
    struct Case {
        double target;
        bool precise;
        double expected;
        double tolerance;
    };
    // Columns are target, precise, expected position and tolerance. A precise seek allows no
    // deviation, a loose one 0.25 s on either side. NaN lands at 0 here, unlike in seekToFraction,
    // where it lands at the end.
    const Case cases[] = {{-5, true, 0, 0}, {110, true, 100, 0}, {kNaN, true, 0, 0}, {25, false, 25, 0.25}};
    for (const auto& c : cases) {
        // Emptied on each round, so that a size of 1 proves one platform seek per call.
        p.fake->seeks.clear();
        p->seek(c.target, c.precise);
        EXPECT_EQ(p->currentTime(), c.expected) << c.target;
        ASSERT_EQ(p.fake->seeks.size(), 1u);
        EXPECT_EQ(p.fake->seeks[0].time, c.expected);
        EXPECT_EQ(p.fake->seeks[0].toleranceBefore, c.tolerance);
        EXPECT_EQ(p.fake->seeks[0].toleranceAfter, c.tolerance);
    }
    // Scrubbing is a loose seek with the 0.25 s tolerance, which the check on the last recorded
    // seek confirms.
    p->setScrubTime(40);
    EXPECT_EQ(p->scrubTime(), 40);
    EXPECT_EQ(p.fake->seeks.back().toleranceBefore, 0.25);
    // Skipping counts from the current position, 40 - 15 = 25, and is exact again, unlike the
    // scrub before it.
    p->skip(-15);
    EXPECT_EQ(p->currentTime(), 25);
    EXPECT_EQ(p.fake->seeks.back().toleranceBefore, 0);
}

TEST(MediaPlayer, PlayRestartsAtTheEndAndUsesTheChosenRate)
{
    FakePlayer p;
    p.loadWithDuration(20);
    p->setPlaybackRate(1.5f);
    EXPECT_TRUE(p.fake->rateRequests.empty()) << "a new speed while paused waits for play";
    // Puts the player exactly at its duration, the condition under which play() starts over. The
    // recorded seek is then cleared, so that the one found after play() can only be the restart.
    p->seek(20);
    p.fake->seeks.clear();
    p->play();
    ASSERT_EQ(p.fake->seeks.size(), 1u);
    EXPECT_EQ(p.fake->seeks[0].time, 0);
    EXPECT_EQ(p->currentTime(), 0);
    ASSERT_FALSE(p.fake->rateRequests.empty());
    EXPECT_EQ(p.fake->rateRequests.back(), 1.5f);
    EXPECT_TRUE(p->isPlaying());

    // While playing, a new speed goes to the platform at once. While paused it was only
    // remembered, as checked above.
    p->setPlaybackRate(2);
    EXPECT_EQ(p.fake->rateRequests.back(), 2.0f);
    p->togglePlayPause();
    EXPECT_FALSE(p->isPlaying());
    EXPECT_EQ(p.fake->rate(), 0);
    // Playback was just paused, so playFrom has to do both: move to 5 and start.
    p->playFrom(5);
    EXPECT_EQ(p->currentTime(), 5);
    EXPECT_TRUE(p->isPlaying());
}

TEST(MediaPlayer, EmptyModelIgnoresPlayAndSeeksButPausesAndKeepsItsRate)
{
    FakePlayer p;
    p->play();
    p->seek(10);
    p->seekToFraction(0.5);
    p->seekToFractionSnapping(0.5, {});
    EXPECT_FALSE(p->isPlaying());
    EXPECT_TRUE(p.fake->seeks.empty());
    EXPECT_TRUE(p.fake->rateRequests.empty());
    // The chosen speed belongs to the player and not to the file, so it can be set with nothing
    // loaded.
    p->setPlaybackRate(0.75f);
    EXPECT_EQ(p->playbackRate(), 0.75f);
    p->pause();
    // With no duration the slider still gets a span of 0.1, so its range is never empty.
    EXPECT_EQ(p->sliderRange(), std::make_pair(0.0, 0.1));
    EXPECT_EQ(p->progress(), 0);
    EXPECT_EQ(p->currentTimeText(), QStringLiteral("0:00"));
    EXPECT_EQ(p->durationText(), QStringLiteral("0:00"));
    // The marker at 0 and the range from 0 to 10 would both match the current time of 0. They are
    // refused because nothing is loaded.
    EXPECT_FALSE(p->currentMarker(markersAt({{"A", 0}})));
    EXPECT_FALSE(p->currentRange({PlayerRange(QStringLiteral("R"), Qt::red, 0, 10)}));
}

TEST(MediaPlayer, UnloadReturnsToEmptyButKeepsTitleAndRate)
{
    FakePlayer p;
    p.loadWithDuration(90);
    p->setPlaybackRate(1.25f);
    p->play();
    p.fake->tick(30);
    p->unload();
    EXPECT_FALSE(p.fake->hasItem());
    EXPECT_FALSE(p->isPlaying());
    EXPECT_EQ(p->currentTime(), 0);
    EXPECT_EQ(p->duration(), 0);
    EXPECT_FALSE(p->hasVideo());
    // Unloading must also remove the time observer, or ticks would go on reaching a player without
    // a file.
    EXPECT_TRUE(p.fake->observerIntervals.empty());
    EXPECT_EQ(p->playbackRate(), 1.25f);
    EXPECT_EQ(p->title(), QStringLiteral("episode"));

    // Reports of the unloaded file that were still queued change nothing.
    p.fake->reportRate(1);
    // The rate report above is still queued at this point. Unloading comes before settle() so that
    // the report is delivered to a player that has already moved on. It also shows that unloading
    // an empty player is allowed.
    p->unload();
    settle();
    EXPECT_FALSE(p->isPlaying());
}

TEST(MediaPlayer, ProgressAndTimeTexts)
{
    FakePlayer p;
    p.loadWithDuration(3600);
    p.fake->tick(61);
    EXPECT_EQ(p->currentTimeText(), QStringLiteral("0:01:01")) << "a file of an hour shows hours";
    EXPECT_EQ(p->durationText(), QStringLiteral("1:00:00"));
    EXPECT_DOUBLE_EQ(p->progress(), 61.0 / 3600);
    EXPECT_EQ(p->sliderRange(), std::make_pair(0.0, 3600.0));
}

TEST(MediaPlayer, FractionSeeksClampTheFraction)
{
    FakePlayer p;
    p.loadWithDuration(64);
    // The fractions are exact in binary and 64 is a power of two, so plain equality works: 0.25 *
    // 64 = 16. Values outside 0 to 1 go to the nearer end, and NaN goes to the end of the file.
    const std::pair<double, double> cases[] = {{0.25, 16}, {-1, 0}, {1.5, 64}, {kNaN, 64}};
    for (const auto& [fraction, expected] : cases) {
        p->seekToFraction(fraction);
        EXPECT_EQ(p->currentTime(), expected) << fraction;
    }
}

TEST(MediaPlayer, SnappingSeekMovesToTheNearerEdgeOfAnEnabledRange)
{
    FakePlayer p;
    p.loadWithDuration(64);
    QList<PlayerRange> ranges{PlayerRange(QStringLiteral("Sponsor"), Qt::yellow, 16, 32)};
    struct Case {
        double fraction;
        bool enabled;
        double expected;
    };
    // On 64 s the range spans 16 to 32 with its middle at 24. 0.375 lands on 24, a tie that goes
    // to the start; 0.4375 lands on 28, nearer to 32; 0.125 lands on 8, outside, and is left
    // alone. With the range disabled 24 and 28 stay as they are.
    const Case cases[] = {{0.375, true, 16},  {0.4375, true, 32}, {0.125, true, 8},
                          {0.375, false, 24}, {0.4375, false, 28}, {0.25, true, 16}};
    for (const auto& c : cases) {
        ranges[0].isEnabled = c.enabled;
        p.fake->seeks.clear();
        p->seekToFractionSnapping(c.fraction, ranges);
        EXPECT_EQ(p->currentTime(), c.expected) << c.fraction << (c.enabled ? " enabled" : " disabled");
        ASSERT_EQ(p.fake->seeks.size(), 1u);
        EXPECT_EQ(p.fake->seeks[0].toleranceBefore, 0);
    }
}

// At time t the current marker is the latest at or before t, the previous one the latest at or
// before t - 1.5, and the next one the earliest later than t + 0.5. For "Ten" at 10: at 11.0 the
// previous limit is 9.5, so it is passed over, and at 11.5 the limit is 10, so it counts. Equal
// times go to the first in the list.
TEST(MediaPlayer, MarkerQueriesUseTheirThresholdsAndListOrderOnTies)
{
    FakePlayer p;
    p.loadWithDuration(600);
    struct Case {
        QList<PlayerMarker> markers;
        double time;
        const char* current;
        const char* previous;
        const char* next;
    };
    const Case cases[] = {
        {markersAt({{"A", 10}, {"B", 10}}), 12, "A", "A", ""},
        {markersAt({{"Zero", 0}, {"Ten", 10}}), 11.0, "Ten", "Zero", ""},
        {markersAt({{"Zero", 0}, {"Ten", 10}}), 11.5, "Ten", "Ten", ""},
        {markersAt({{"Ten", 10}}), 9.5, "", "", ""},
        {markersAt({{"Ten", 10}}), 9.4, "", "", "Ten"},
        {markersAt({{"Late", 300}, {"Early", 100}, {"Mid", 200}}), 0, "", "", "Early"},
        {markersAt({{"Late", 300}, {"Early", 100}, {"Mid", 200}}), 250, "Mid", "Mid", "Late"},
        {markersAt({{"Zero", 0}, {"Sixty", 60}}), 61, "Sixty", "Zero", ""},
        {markersAt({{"Zero", 0}, {"Sixty", 60}}), 62, "Sixty", "Sixty", ""},
    };
    // Turns a missing marker into an empty string, so the table can write "no marker" as "".
    const auto name = [](const std::optional<PlayerMarker>& marker) {
        return marker ? marker->title.toStdString() : std::string();
    };
    for (const auto& c : cases) {
        p->seek(c.time);
        EXPECT_EQ(name(p->currentMarker(c.markers)), c.current) << "at " << c.time;
        EXPECT_EQ(name(p->previousMarker(c.markers)), c.previous) << "at " << c.time;
        EXPECT_EQ(name(p->nextMarker(c.markers)), c.next) << "at " << c.time;
    }
    // "Off" comes first and covers both times tested, but it is disabled. At 55 the other two
    // overlap and list order picks "First"; at 20 only "Off" would match, so there is no current
    // range.
    QList<PlayerRange> ranges{PlayerRange(QStringLiteral("Off"), Qt::red, 0, 100, false),
                              PlayerRange(QStringLiteral("First"), Qt::red, 40, 60),
                              PlayerRange(QStringLiteral("Second"), Qt::red, 50, 70)};
    p->seek(55);
    ASSERT_TRUE(p->currentRange(ranges));
    EXPECT_EQ(p->currentRange(ranges)->title(), QStringLiteral("First"));
    p->seek(20);
    EXPECT_FALSE(p->currentRange(ranges));
}

TEST(MediaPlayer, EqualWritesDoNotNotify)
{
    FakePlayer p;
    p.loadWithDuration(100);
    // The spies are attached after loading, so the changes made by the load itself are not
    // counted.
    QSignalSpy time(p.player.get(), &MediaPlayer::currentTimeChanged);
    QSignalSpy duration(p.player.get(), &MediaPlayer::durationChanged);
    p.fake->tick(5);
    p.fake->tick(5);
    p.fake->tick(5);
    EXPECT_EQ(time.count(), 1);
    EXPECT_EQ(duration.count(), 0);
}

TEST(MediaPlayer, DetectsVideoAndDropsLateResultsOfAnEarlierFile)
{
    FakePlayer p;
    const QUrl clip = QUrl::fromLocalFile(QStringLiteral("/media/clip.mp4"));
    const QUrl talk = QUrl::fromLocalFile(QStringLiteral("/media/talk.mp3"));
    p.fake->videoTracks.insert(clip, 1);
    p->load(clip, std::nullopt, false, 0);
    settle();
    EXPECT_TRUE(p->hasVideo());
    ASSERT_TRUE(NowPlayingInfoCenter::shared().info());
    EXPECT_EQ(NowPlayingInfoCenter::shared().info()->mediaType, MediaType::Video);

    // The clip's detection is still running when the talk replaces it.
    p.fake->holdVideoTracks = true;
    // The clip has a video track and its result is held back. If it were applied after the talk is
    // loaded, hasVideo() would turn true, so the player has to match a result to the load that
    // asked for it.
    p->load(clip, std::nullopt, false, 0);
    p->load(talk, std::nullopt, false, 0);
    p.fake->releaseVideoTracks();
    settle();
    EXPECT_FALSE(p->hasVideo());

    p.fake->holdVideoTracks = false;
    p.fake->failVideoTracks = true;
    p->load(clip, std::nullopt, false, 0);
    settle();
    EXPECT_FALSE(p->hasVideo()) << "a failed detection means no video";
}

TEST(MediaPlayer, UnplayableFileLeavesTheEmptyStateWithTheErrorShown)
{
    FakePlayer p;
    p.loadWithDuration(50);
    p->play();
    // The failure arrives during playback, so the player has to stop, drop the item and its
    // duration, clear the shared now-playing entry and still keep the message.
    p.fake->failItem(QStringLiteral("Unsupported format"));
    settle();
    EXPECT_FALSE(p.fake->hasItem());
    EXPECT_FALSE(p->isPlaying());
    EXPECT_EQ(p->duration(), 0);
    EXPECT_EQ(p->errorMessage(), QStringLiteral("Unsupported format"));
    EXPECT_FALSE(NowPlayingInfoCenter::shared().info());

    p.loadWithDuration(50);
    EXPECT_TRUE(p->errorMessage().isEmpty()) << "the next file starts without the old error";
}

TEST(MediaPlayer, DestroyedPlayerIgnoresItsPendingWork)
{
    auto p = std::make_unique<FakePlayer>();
    p->fake->holdVideoTracks = true;
    p->loadWithDuration(10);
    p->fake->reportRate(1);
    // Two pieces of work are open when the player goes: the held video detection and the queued
    // rate report. Reaching the end without a crash is the whole check.
    p.reset();
    settle(); // nothing may touch the destroyed model
    SUCCEED();
}
