/*
 * Exercises the route between system media controls and the players in both directions. A command
 * goes in through RemoteCommandCenter::shared(), which answers with a status at once, while its
 * effect on a player shows only after settle(). In the other direction, what a player does is read
 * back from NowPlayingInfoCenter::shared() right after the call. Both centres are shared by the
 * whole process, so the tests keep their players local and these are gone when the test ends.
 */
#include "BrindleTestSupport.h"

#include "BrindleKit/NowPlayingInfoCenter.h"
#include "BrindleKit/RemoteCommandCenter.h"

#include <gtest/gtest.h>

using namespace Brindle;
using BrindleTest::FakePlayer;
using BrindleTest::settle;

namespace {
RemoteCommandStatus send(RemoteCommand command, std::optional<double> position = std::nullopt)
{
    return RemoteCommandCenter::shared().send({command, position});
}

// With no record the expectation fails, and the empty static gives the returned reference
// something to bind to, so the caller can go on comparing fields instead of dereferencing an empty
// optional.
const NowPlayingInfo& record()
{
    static NowPlayingInfo none;
    const auto& info = NowPlayingInfoCenter::shared().info();
    EXPECT_TRUE(info.has_value());
    return info ? *info : none;
}
} // namespace

TEST(RemoteCommands, AnswerAtOnceAndActAfterwardsOnTheMainThread)
{
    FakePlayer p;
    p.loadWithDuration(20);
    p->seek(5);
    EXPECT_EQ(send(RemoteCommand::NextTrack), RemoteCommandStatus::Success);
    EXPECT_EQ(p->currentTime(), 5) << "the action runs after the answer";
    settle();
    EXPECT_EQ(p->currentTime(), 20) << "next track skips 15 s (clamped), it does not change chapter";

    struct Case {
        RemoteCommand command;
        std::optional<double> position;
        double expected;
    };
    // The order matters, since each case starts where the one before left the player: 20 - 15 = 5,
    // 5 + 15 = 20, 20 - 15 = 5, then 30 is clamped to the duration of 20, and 7.5 is taken as it
    // is.
    const Case cases[] = {
        {RemoteCommand::SkipBackward, std::nullopt, 5},
        {RemoteCommand::SkipForward, std::nullopt, 20},
        {RemoteCommand::PreviousTrack, std::nullopt, 5},
        {RemoteCommand::ChangePlaybackPosition, 30.0, 20},
        {RemoteCommand::ChangePlaybackPosition, 7.5, 7.5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(send(c.command, c.position), RemoteCommandStatus::Success);
        settle();
        EXPECT_EQ(p->currentTime(), c.expected) << int(c.command);
    }
    // A position command without a position is refused in the answer itself. The settle()
    // afterwards gives a wrongly queued action time to run before the position is checked.
    EXPECT_EQ(send(RemoteCommand::ChangePlaybackPosition), RemoteCommandStatus::CommandFailed);
    settle();
    EXPECT_EQ(p->currentTime(), 7.5);

    EXPECT_EQ(send(RemoteCommand::Play), RemoteCommandStatus::Success);
    settle();
    EXPECT_TRUE(p->isPlaying());
    send(RemoteCommand::TogglePlayPause);
    settle();
    EXPECT_FALSE(p->isPlaying());
    EXPECT_EQ(RemoteCommandCenter::shared().preferredIntervals(RemoteCommand::SkipForward), QList<double>{15});
    EXPECT_EQ(RemoteCommandCenter::shared().preferredIntervals(RemoteCommand::SkipBackward), QList<double>{15});
}

TEST(RemoteCommands, ReachEveryLivePlayerAndStillSucceedForAGoneOne)
{
    FakePlayer loaded;
    loaded.loadWithDuration(100);
    FakePlayer empty;
    auto gone = std::make_unique<FakePlayer>();
    gone->loadWithDuration(100);
    // Destroyed before the first command, so Play has to succeed with one loaded player, one empty
    // one and one that no longer exists.
    gone.reset();

    EXPECT_EQ(send(RemoteCommand::Play), RemoteCommandStatus::Success);
    settle();
    EXPECT_TRUE(loaded->isPlaying());
    EXPECT_FALSE(empty->isPlaying()) << "a player without a file ignores play";
    EXPECT_EQ(send(RemoteCommand::Pause), RemoteCommandStatus::Success);
    settle();
    EXPECT_FALSE(loaded->isPlaying());
}

TEST(NowPlaying, RecordFollowsThePlayerAndIsClearedOnUnload)
{
    FakePlayer p;
    p->load(QUrl::fromLocalFile(QStringLiteral("/media/show.mp3")), QStringLiteral("Show"), false, 0);
    p.fake->setItemDuration(300);
    settle();
    auto& center = NowPlayingInfoCenter::shared();
    EXPECT_EQ(record().title, QStringLiteral("Show"));
    EXPECT_EQ(record().duration, 300);
    EXPECT_EQ(record().assetUrl, QUrl::fromLocalFile(QStringLiteral("/media/show.mp3")));
    EXPECT_EQ(record().mediaType, MediaType::Audio);
    EXPECT_FALSE(record().isLiveStream);
    EXPECT_EQ(center.playbackState(), PlaybackState::Paused);

    p->play();
    p->setPlaybackRate(2);
    EXPECT_EQ(record().playbackRate, 2);
    EXPECT_EQ(record().defaultPlaybackRate, 2);
    EXPECT_EQ(center.playbackState(), PlaybackState::Playing);

    p->seek(42);
    EXPECT_EQ(record().elapsedTime, 42);
    p.fake->tick(50);
    EXPECT_EQ(record().elapsedTime, 42) << "ticks do not rewrite the record";

    p->pause();
    // Pausing sets only the current rate to 0. The default rate keeps the 2 chosen earlier.
    EXPECT_EQ(record().playbackRate, 0);
    EXPECT_EQ(record().defaultPlaybackRate, 2);
    EXPECT_EQ(center.playbackState(), PlaybackState::Paused);

    p->unload();
    EXPECT_FALSE(center.info());
    EXPECT_EQ(center.playbackState(), PlaybackState::Stopped);
    p->pause();
    EXPECT_FALSE(center.info()) << "a pause after unloading leaves the record cleared";
    EXPECT_EQ(center.playbackState(), PlaybackState::Stopped);
}
