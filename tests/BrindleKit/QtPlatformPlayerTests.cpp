#include "BrindleTestSupport.h"

#include "BrindleKit/QtPlatformPlayer.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTemporaryDir>
#include <QVideoWidget>

#include <gtest/gtest.h>

#include <cmath>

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
QStringList lavfi(std::initializer_list<const char*> arguments)
{
    QStringList list;
    for (const char* argument : arguments) {
        list << QString::fromUtf8(argument);
    }
    return list;
}

// What a library holds: an MP3 with an embedded cover picture (as the video imports write it),
// an MP4 video and an M4A.
QStringList mixedEpisodes()
{
    return {
        TestSupport::fixtureMedia(QStringLiteral("covered-talk.mp3"),
                                  lavfi({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-f", "lavfi", "-i",
                                         "color=c=red:s=64x64:d=1", "-map", "0:a", "-map", "1:v", "-frames:v", "1",
                                         "-c:a", "libmp3lame", "-c:v", "mjpeg", "-disposition:v", "attached_pic",
                                         "-id3v2_version", "3"})),
        TestSupport::fixtureMedia(QStringLiteral("short-video.mp4"),
                                  lavfi({"-f", "lavfi", "-i", "sine=frequency=300:duration=3", "-f", "lavfi", "-i",
                                         "testsrc=s=64x48:d=3:r=10", "-c:a", "aac", "-c:v", "libx264", "-pix_fmt",
                                         "yuv420p", "-shortest"})),
        TestSupport::fixtureMedia(QStringLiteral("short-talk.m4a"),
                                  lavfi({"-f", "lavfi", "-i", "sine=frequency=600:duration=3", "-c:a", "aac"})),
    };
}
} // namespace

TEST(QtPlatformPlayer, PrefersGStreamerOnlyWhenItsPlaybackPluginsAreInstalled)
{
    QTemporaryDir folder;
    EXPECT_EQ(QtPlatformPlayer::preferredBackend({folder.path()}), "ffmpeg");
    for (const char* plugin : {"playback", "id3demux", "audioparsers", "isomp4", "libav"}) {
        TestSupport::writeFile(folder.filePath(QStringLiteral("libgst%1.so").arg(QString::fromUtf8(plugin))), {});
    }
    EXPECT_EQ(QtPlatformPlayer::preferredBackend({QStringLiteral("/nonexistent"), folder.path()}), "gstreamer");
    QFile::remove(folder.filePath(QStringLiteral("libgstlibav.so")));
    EXPECT_EQ(QtPlatformPlayer::preferredBackend({folder.path()}), "ffmpeg");
}

// A person clicks quickly between episodes of every kind, then deletes the one that plays; the
// backend must survive every change of source while a file is still opening or playing.
TEST(QtPlatformPlayer, SurvivesQuickChangesBetweenCoveredMp3VideoAndM4aAndDeletingThePlayingFile)
{
    QTemporaryDir library;
    QStringList episodes;
    for (const QString& source : mixedEpisodes()) {
        const QString copy = library.filePath(QFileInfo(source).fileName());
        ASSERT_TRUE(QFile::copy(source, copy));
        episodes << copy;
    }
    MediaPlayer player;
    QVideoWidget video;
    video.resize(160, 120);
    video.show();
    player.player().setVideoOutput(&video);
    constexpr int kChanges = 45;
    for (int change = 0; change < kChanges; ++change) {
        player.load(QUrl::fromLocalFile(episodes[change % episodes.size()]), std::nullopt, false, 0);
        player.play();
        // Between no wait and a quarter of a second, as clicks come.
        QTest::qWait((change % 4) * 80);
    }
    ASSERT_TRUE(spinUntil([&] { return player.duration() > 0 || !player.errorMessage().isEmpty(); }));
    EXPECT_TRUE(player.errorMessage().isEmpty()) << player.errorMessage().toStdString();
    const QString playing = player.player().itemUrl().toLocalFile();
    ASSERT_TRUE(episodes.contains(playing));
    // Deleting an episode removes its file while it still plays, then the selection moves on.
    ASSERT_TRUE(QFile::remove(playing));
    QTest::qWait(100);
    player.unload();
    // The remaining episodes still play after the deletion.
    episodes.removeAll(playing);
    for (int change = 0; change < 6; ++change) {
        player.load(QUrl::fromLocalFile(episodes[change % episodes.size()]), std::nullopt, false, 0);
        player.play();
        QTest::qWait(50);
    }
    ASSERT_TRUE(spinUntil([&] { return player.duration() > 0 || !player.errorMessage().isEmpty(); }));
    EXPECT_TRUE(player.errorMessage().isEmpty()) << player.errorMessage().toStdString();
    player.unload();
    EXPECT_FALSE(player.player().hasItem());
}

// An idle program runs no timer: the time is polled only while the file plays, and a seek while
// paused still reaches the observers.
TEST(QtPlatformPlayer, PollsTheTimeOnlyWhilePlaying)
{
    MediaPlayer player;
    auto& platform = dynamic_cast<QtPlatformPlayer&>(player.player());
    player.load(QUrl::fromLocalFile(shortTalk()), std::nullopt, false, 0);
    ASSERT_TRUE(spinUntil([&] { return player.duration() > 0 || !player.errorMessage().isEmpty(); }));
    EXPECT_FALSE(platform.isPollingTime());
    player.play();
    ASSERT_TRUE(spinUntil([&] { return platform.isPollingTime(); }));
    player.pause();
    ASSERT_TRUE(spinUntil([&] { return !platform.isPollingTime(); }));
    player.seek(1.5);
    EXPECT_TRUE(spinUntil([&] { return std::abs(player.currentTime() - 1.5) < 0.3; })) << player.currentTime();
    EXPECT_FALSE(platform.isPollingTime());
}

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
