#include "BrindleTestSupport.h"

#include "BrindleKit/QtPlatformPlayer.h"

#include "support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Brindle;
using BrindleTest::spinUntil;

namespace {
QString shortTalk()
{
    return TestSupport::fixtureMedia(QStringLiteral("short-talk.mp3"),
                                     {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("sine=frequency=500:duration=2"), QStringLiteral("-c:a"),
                                      QStringLiteral("libmp3lame")});
}
} // namespace

TEST(QtPlatformPlayer, ReportsTheDurationOfAFile)
{
    MediaPlayer player;
    player.load(QUrl::fromLocalFile(shortTalk()), std::nullopt, false, 0);
    ASSERT_TRUE(spinUntil([&] { return player.duration() > 0 || !player.errorMessage().isEmpty(); }))
        << "no duration reported";
    EXPECT_TRUE(player.errorMessage().isEmpty()) << player.errorMessage().toStdString();
    EXPECT_NEAR(player.duration(), 2.0, 0.1);
    EXPECT_EQ(player.player().itemUrl(), QUrl::fromLocalFile(shortTalk()));
    player.unload();
    EXPECT_FALSE(player.player().hasItem());
}

TEST(QtPlatformPlayer, FileThatCannotBeLoadedLeavesTheEmptyStateWithTheError)
{
    QTemporaryDir folder;
    const QString broken = folder.filePath(QStringLiteral("broken.mp3"));
    TestSupport::writeFile(broken, QByteArray(2048, '\x01'));
    for (const QString& path : {broken, folder.filePath(QStringLiteral("missing.mp3"))}) {
        MediaPlayer player;
        player.load(QUrl::fromLocalFile(path), std::nullopt, true, 0);
        ASSERT_TRUE(spinUntil([&] { return !player.errorMessage().isEmpty(); })) << path.toStdString();
        EXPECT_FALSE(player.player().hasItem());
        EXPECT_EQ(player.duration(), 0);
        player.play();
        EXPECT_FALSE(player.isPlaying());
        EXPECT_TRUE(player.waveform().empty());
    }
}
