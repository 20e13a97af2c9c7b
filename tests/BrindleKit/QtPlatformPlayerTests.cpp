#include "BrindleTestSupport.h"

#include "BrindleKit/QtPlatformPlayer.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTemporaryDir>
#include <QVideoWidget>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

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

// Runs one helper test of this program as a process of its own and waits for it to end; a helper
// still running after `hungAfterMs` is ended from here and fails the test. `output` gets what it
// printed on its standard output.
void runHelper(const QString& test, const QProcessEnvironment& environment, int hungAfterMs, QString& output)
{
    QProcess helper;
    helper.setProcessEnvironment(environment);
    helper.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + test});
    ASSERT_TRUE(helper.waitForStarted());
    if (!helper.waitForFinished(hungAfterMs)) {
        helper.kill();
        helper.waitForFinished();
        FAIL() << "the helper hung and did not stop itself";
    }
    output = QString::fromUtf8(helper.readAllStandardOutput());
    const std::string said = output.toStdString() + helper.readAllStandardError().toStdString();
    EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit) << said;
    EXPECT_EQ(helper.exitCode(), 0) << said;
}
} // namespace

TEST(QtPlatformPlayer, NamesThePackagesOfMissingGStreamerPlugins)
{
    QTemporaryDir folder;
    const auto install = [&](std::initializer_list<const char*> plugins) {
        for (const char* plugin : plugins) {
            TestSupport::writeFile(folder.filePath(QStringLiteral("libgst%1.so").arg(QString::fromUtf8(plugin))), {});
        }
    };
    const auto missing = [&] { return QtPlatformPlayer::missingPlaybackPlugins({QStringLiteral("/nonexistent"), folder.path()}); };
    ASSERT_TRUE(missing());
    EXPECT_TRUE(missing()->contains(QStringLiteral("gstreamer1.0-plugins-base"))) << missing()->toStdString();
    EXPECT_TRUE(missing()->contains(QStringLiteral("gstreamer1.0-plugins-good"))) << missing()->toStdString();
    install({"coreelements", "typefindfunctions", "playback", "audioconvert", "audioresample", "volume", "autodetect"});
    EXPECT_TRUE(missing()) << "no video conversion";
    install({"videoconvert", "videoscale"}); // before GStreamer 1.22
    EXPECT_EQ(missing(), std::nullopt);
    QFile::remove(folder.filePath(QStringLiteral("libgstvideoscale.so")));
    EXPECT_TRUE(missing());
    install({"videoconvertscale"}); // since GStreamer 1.22
    EXPECT_EQ(missing(), std::nullopt);
    QFile::remove(folder.filePath(QStringLiteral("libgstvolume.so")));
    EXPECT_TRUE(missing());

    const std::optional<QString> hint = QtPlatformPlayer::missingDecoderHint({folder.path()});
    ASSERT_TRUE(hint);
    EXPECT_TRUE(hint->contains(QStringLiteral("gstreamer1.0-libav"))) << hint->toStdString();
    install({"libav"});
    EXPECT_EQ(QtPlatformPlayer::missingDecoderHint({folder.path()}), std::nullopt);
}

// Run by the test below as a process of its own, under each set of GStreamer plugins: quick
// changes between the files of WAVELORE_PLAYER_HELPER_FILES, then one line per file saying
// whether it plays or why not.
TEST(QtPlatformPlayerHelper, ChangesQuicklyThenTellsWhatPlays)
{
    const QString folder = qEnvironmentVariable("WAVELORE_PLAYER_HELPER_FILES");
    if (folder.isEmpty()) {
        GTEST_SKIP() << "runs only as a helper process";
    }
    QStringList episodes;
    for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name)) {
        episodes << QDir(folder).filePath(name);
    }
    ASSERT_FALSE(episodes.isEmpty());
    MediaPlayer player;
    QVideoWidget video;
    video.resize(160, 120);
    video.show();
    player.player().setVideoOutput(&video);
    const int changes = 45;
    for (int change = 0; change < changes; ++change) {
        player.load(QUrl::fromLocalFile(episodes[change % episodes.size()]), std::nullopt, false, 0);
        player.play();
        QTest::qWait((change % 4) * 80);
    }
    ASSERT_TRUE(spinUntil([&] { return player.duration() > 0 || !player.errorMessage().isEmpty(); }));
    std::printf("backend %s\n", qgetenv("QT_MEDIA_BACKEND").constData());
    // Each file is loaded twice and judged by the second load: GStreamer may report a failed
    // file's errors once more after the next source is set, so the first load of a file can
    // carry the previous file's failure.
    for (const QString& episode : episodes) {
        for (int load = 0; load < 2; ++load) {
            player.load(QUrl::fromLocalFile(episode), std::nullopt, false, 0);
            player.play();
            ASSERT_TRUE(spinUntil([&] { return player.duration() > 0 || !player.errorMessage().isEmpty(); }));
        }
        const QString verdict = player.errorMessage().isEmpty() ? QStringLiteral("plays") : player.errorMessage();
        std::printf("%s: %s\n", qPrintable(QFileInfo(episode).fileName()), qPrintable(verdict));
    }
    player.unload();
    std::fflush(stdout);
}

// The program plays through GStreamer whatever is installed of it: with every plugin, without the
// libav plugin (a package of its own on many distributions: MP3s still play, the rest says what
// to install) and without any (nothing plays, and the player says what to install). None of them
// may crash, and none falls back to Qt's FFmpeg backend, which crashes under quick changes.
TEST(QtPlatformPlayer, EveryGStreamerInstallationSurvivesQuickChangesAndSaysWhatItCannotPlay)
{
    QTemporaryDir library;
    for (const QString& source : mixedEpisodes()) {
        ASSERT_TRUE(QFile::copy(source, library.filePath(QFileInfo(source).fileName())));
    }
    const QString systemPlugins = QtPlatformPlayer::gstreamerPluginFolders().value(0);
    ASSERT_EQ(QtPlatformPlayer::missingPlaybackPlugins({systemPlugins}), std::nullopt)
        << "this machine's GStreamer plugins are incomplete";
    QTemporaryDir withoutLibav;
    for (const QFileInfo& plugin : QDir(systemPlugins).entryInfoList({QStringLiteral("*.so")}, QDir::Files)) {
        if (plugin.fileName() != QStringLiteral("libgstlibav.so")) {
            ASSERT_TRUE(QFile::link(plugin.absoluteFilePath(), withoutLibav.filePath(plugin.fileName())));
        }
    }
    struct Case {
        const char* name;
        QString pluginFolder;
        // What the line of each file (covered MP3, M4A, MP4) holds: one of these.
        QList<QStringList> verdicts;
    };
    const QString needsLibav = QStringLiteral("cannot be played: Your GStreamer installation is missing a plug-in. "
                                              "Install gstreamer1.0-libav to play AAC audio and H.264 video.");
    const QString needsBase = QStringLiteral("cannot be played: GStreamer's playback plugins are not installed. Install "
                                             "gstreamer1.0-plugins-base and gstreamer1.0-plugins-good, then start "
                                             "Wavelore again.");
    const QString plays = QStringLiteral(": plays");
    // Without libav, a container whose streams cannot be decoded may report its duration before
    // GStreamer reports the missing decoder; when it reports, it names the package.
    const std::vector<Case> cases{
        {"every plugin", systemPlugins, {{plays}, {plays}, {plays}}},
        {"without libav", withoutLibav.path(), {{plays}, {needsLibav, plays}, {needsLibav, plays}}},
        {"without any plugin", QStringLiteral("/nonexistent"), {{needsBase}, {needsBase}, {needsBase}}},
    };
    const QStringList files{QStringLiteral("covered-talk.mp3"), QStringLiteral("short-talk.m4a"),
                            QStringLiteral("short-video.mp4")};
    QTemporaryDir registries;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_MEDIA_BACKEND"));
        environment.insert(QStringLiteral("WAVELORE_PLAYER_HELPER_FILES"), library.path());
        environment.insert(QStringLiteral("GST_PLUGIN_SYSTEM_PATH_1_0"), c.pluginFolder);
        environment.insert(QStringLiteral("WAVELORE_TEST_HANG_SECONDS"), QStringLiteral("120"));
        environment.insert(QStringLiteral("GST_REGISTRY_1_0"),
                           registries.filePath(QString::fromUtf8(c.name).replace(u' ', u'-') + QStringLiteral(".bin")));
        // A helper stuck long after it should have ended (it takes seconds) reports where each
        // of its threads waits and stops itself.
        QString output;
        runHelper(QStringLiteral("QtPlatformPlayerHelper.ChangesQuicklyThenTellsWhatPlays"), environment, 240000, output);
        if (HasFatalFailure()) {
            return;
        }
        EXPECT_TRUE(output.contains(QStringLiteral("backend gstreamer\n"))) << output.toStdString();
        const QStringList lines = output.split(u'\n');
        for (int i = 0; i < files.size(); ++i) {
            const QStringList line = lines.filter(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(files[i]) + u':'));
            ASSERT_EQ(line.size(), 1) << files[i].toStdString() << "\n" << output.toStdString();
            const QStringList& allowed = c.verdicts[i];
            EXPECT_TRUE(std::any_of(allowed.begin(), allowed.end(),
                                    [&](const QString& verdict) { return line.front().contains(verdict); }))
                << line.front().toStdString();
        }
    }
}

namespace {
// Holds the main thread and the parser's streaming thread where a busy machine can, inside a
// change of source: the main thread just after the new source's streams have started, until the
// streaming thread has put the audio output into the pipeline (so the main thread's change of the
// pipeline's state takes the output along), and the streaming thread after it has linked the
// output, until the backend's seek to the start (on the main thread) has reached the output. Works
// through GStreamer's logging: each place is told apart by the line GStreamer logs there.
class BusyMachineDelays {
public:
    BusyMachineDelays()
    {
        m_gstreamer = dlopen("libgstreamer-1.0.so.0", RTLD_NOW | RTLD_NOLOAD);
        if (!m_gstreamer) {
            return;
        }
        using SetThreshold = void (*)(const char*, int);
        using AddLogFunction = void (*)(LogFunction, void*, void (*)(void*));
        const auto setThreshold =
            reinterpret_cast<SetThreshold>(dlsym(m_gstreamer, "gst_debug_set_threshold_for_name"));
        const auto addLogFunction = reinterpret_cast<AddLogFunction>(dlsym(m_gstreamer, "gst_debug_add_log_function"));
        m_messageText = reinterpret_cast<MessageText>(dlsym(m_gstreamer, "gst_debug_message_get"));
        const auto removeLogFunction =
            reinterpret_cast<unsigned (*)(LogFunction)>(dlsym(m_gstreamer, "gst_debug_remove_log_function"));
        if (!setThreshold || !addLogFunction || !m_messageText || !removeLogFunction) {
            return;
        }
        removeLogFunction(nullptr); // GStreamer's own printing
        addLogFunction(&BusyMachineDelays::logged, this, nullptr);
        constexpr int kDebugLevel = 5;
        setThreshold("GST_PARENTAGE", kDebugLevel);
        setThreshold("GST_ELEMENT_PADS", kDebugLevel);
        setThreshold("GST_STATES", kDebugLevel);
        m_removeLogFunction = removeLogFunction;
        m_installed = true;
    }
    ~BusyMachineDelays()
    {
        if (m_installed) {
            m_removeLogFunction(&BusyMachineDelays::logged);
        }
    }
    bool installed() const { return m_installed; }
    int mainThreadDelays() const { return m_mainThreadDelays; }

private:
    using LogFunction = void (*)(void*, int, const char*, const char*, int, void*, void*, void*);
    using MessageText = const char* (*)(void*);

    static void logged(void*, int, const char*, const char* function, int, void*, void* message, void* self)
    {
        static_cast<BusyMachineDelays*>(self)->logged(function, message);
    }
    void logged(const char* function, void* message)
    {
        const bool mainThread = std::this_thread::get_id() == m_mainThread;
        const std::string_view where(function);
        const std::string_view text(m_messageText(message));
        std::unique_lock lock(m_mutex);
        if (mainThread && where == "gst_bin_change_state_func" &&
            text == "changing state of children from READY to PAUSED") {
            // A new source starts: nothing of it has happened yet.
            m_mainHeld = m_outputAdded = m_seekReachedOutput = false;
        } else if (mainThread && where == "gst_element_set_state_func" && text == "returned ASYNC" && !m_mainHeld) {
            // The new source's streams run; the pipeline has yet to finish its change of state.
            m_mainHeld = true;
            ++m_mainThreadDelays;
            m_changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return m_outputAdded; });
        } else if (!mainThread && where == "gst_bin_add_func" && text == R"(added element "audioOutput")") {
            m_outputAdded = true;
            m_changed.notify_all();
        } else if (!mainThread && where == "gst_element_link_pads_full" &&
                   text == "linked pad audioInputSelector:src to pad audioOutput:sink") {
            // The streaming thread that links the output, before it sets the output's state.
            m_changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return m_seekReachedOutput; });
        } else if (mainThread && where == "gst_element_send_event" &&
                   text == "send seek event on element audioOutput") {
            m_seekReachedOutput = true;
            m_changed.notify_all();
        }
    }

    void* m_gstreamer = nullptr;
    MessageText m_messageText = nullptr;
    unsigned (*m_removeLogFunction)(LogFunction) = nullptr;
    bool m_installed = false;
    std::atomic<int> m_mainThreadDelays = 0;
    const std::thread::id m_mainThread = std::this_thread::get_id();
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_mainHeld = false;
    bool m_outputAdded = false;
    bool m_seekReachedOutput = false;
};
} // namespace

// Run by the test below as a process of its own: changes the source between the MP3s of
// WAVELORE_PLAYER_STRESS_FILES while each one prerolls, WAVELORE_PLAYER_STRESS_CHANGES times, with
// both threads held inside each change as a busy machine can hold them.
TEST(QtPlatformPlayerHelper, ChangesTheSourceWhileItPrerollsOnABusyMachine)
{
    const QString folder = qEnvironmentVariable("WAVELORE_PLAYER_STRESS_FILES");
    if (folder.isEmpty()) {
        GTEST_SKIP() << "runs only as a helper process";
    }
    const int changes = qEnvironmentVariableIntValue("WAVELORE_PLAYER_STRESS_CHANGES");
    QStringList episodes;
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*.mp3")}, QDir::Files, QDir::Name)) {
        episodes << QDir(folder).filePath(name);
    }
    ASSERT_GE(episodes.size(), 2);
    QtPlatformPlayer player;
    ASSERT_EQ(player.unavailableReason(), std::nullopt);
    BusyMachineDelays delays;
    ASSERT_TRUE(delays.installed());
    QStringList failures;
    QObject::connect(&player, &PlatformPlayer::itemFailed, [&](const QString& message) { failures << message; });
    for (int change = 0; change < changes; ++change) {
        const QUrl episode = QUrl::fromLocalFile(episodes[change % episodes.size()]);
        player.setSource(episode);
        player.setRate(1);
        ASSERT_TRUE(spinUntil([&] {
            return (player.itemDuration() > 0 && !player.holdsSource()) || !failures.isEmpty();
        })) << change;
        ASSERT_TRUE(failures.isEmpty()) << failures.join(u'|').toStdString();
        ASSERT_EQ(player.itemUrl(), episode);
    }
    player.clearSource();
    EXPECT_GE(delays.mainThreadDelays(), changes);
    std::printf("changed %d times\n", changes);
    std::fflush(stdout);
}

// A person moves between MP3 episodes on a busy machine: however the main thread and GStreamer's
// streaming threads are delayed inside a change of source, the window never locks up and every
// file it changes to plays. Qt 6.4's GStreamer backend seeks to the start inside the change; were
// the parser's streaming thread let put the audio output into the pipeline meanwhile, the seek
// would hold the output's state lock and wait for the parser's stream lock, while the streaming
// thread, holding that lock, waited for the output's state lock to start the output.
TEST(QtPlatformPlayer, ChangingTheSourceWhileItPrerollsOnABusyMachineNeverLocksTheWindow)
{
    QTemporaryDir library;
    const QString wave =
        TestSupport::fixtureMedia(QStringLiteral("stress-talk.wav"),
                                  lavfi({"-f", "lavfi", "-i", "sine=frequency=350:duration=2", "-c:a", "pcm_s16le"}));
    // As people make MP3s: with LAME itself, and through FFmpeg.
    QProcess lame;
    lame.start(QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("128"), wave,
                                        library.filePath(QStringLiteral("lame-talk.mp3"))});
    ASSERT_TRUE(lame.waitForFinished(-1) && lame.exitCode() == 0) << lame.readAllStandardError().toStdString();
    ASSERT_TRUE(QFile::copy(shortTalk(), library.filePath(QStringLiteral("ffmpeg-talk.mp3"))));
    ASSERT_TRUE(QFile::copy(mixedEpisodes().front(), library.filePath(QStringLiteral("covered-talk.mp3"))));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_MEDIA_BACKEND"));
    environment.insert(QStringLiteral("WAVELORE_PLAYER_STRESS_FILES"), library.path());
    environment.insert(QStringLiteral("WAVELORE_PLAYER_STRESS_CHANGES"), QStringLiteral("20"));
    environment.insert(QStringLiteral("WAVELORE_TEST_HANG_SECONDS"), QStringLiteral("120"));
    // A helper that locks up reports where each of its threads waits and stops itself.
    QString output;
    runHelper(QStringLiteral("QtPlatformPlayerHelper.ChangesTheSourceWhileItPrerollsOnABusyMachine"), environment,
              240000, output);
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_TRUE(output.contains(QStringLiteral("changed 20 times"))) << output.toStdString();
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

// A file loaded at a place stands there from the load on: while the backend opens it, standing at
// its start, the player tells the place it was sent to, so whatever is read before the backend has
// reached that place (the place a person leaving the episode at once leaves it at) is that place.
// Also when the file waits for the one chosen before it to open first, as a quick change of
// episode makes it.
TEST(QtPlatformPlayer, AFileLoadedAtAPlaceTellsThatPlaceWhileItOpens)
{
    for (const bool afterAnother : {false, true}) {
        SCOPED_TRACE(afterAnother ? "loaded while the file before it opens" : "loaded into an empty player");
        std::vector<double> told;
        // What the backend reports of its time, report by report.
        std::vector<double> reported;
        MediaPlayer player;
        if (afterAnother) {
            player.load(QUrl::fromLocalFile(mixedEpisodes().value(1)), std::nullopt, false, 2);
        }
        player.load(QUrl::fromLocalFile(shortTalk()), std::nullopt, false, 1.5);
        QObject::connect(&player, &MediaPlayer::currentTimeChanged, [&] { told.push_back(player.currentTime()); });
        if (afterAnother) {
            EXPECT_TRUE(dynamic_cast<QtPlatformPlayer&>(player.player()).holdsSource())
                << "the file did not wait for the one before it";
        }
        player.player().addPeriodicTimeObserver(0.2, [&](double seconds) { reported.push_back(seconds); });
        EXPECT_EQ(player.currentTime(), 1.5) << "the player does not stand where it was sent";
        ASSERT_TRUE(spinUntil([&] {
            return (player.duration() > 0 && !reported.empty() && std::abs(reported.back() - 1.5) < 0.05) ||
                   !player.errorMessage().isEmpty();
        })) << "the backend never reached the place";
        ASSERT_EQ(player.errorMessage().toStdString(), "");
        for (const double seconds : told) {
            EXPECT_NEAR(seconds, 1.5, 0.05) << "the player told another place while the file opened";
        }
        EXPECT_NEAR(player.currentTime(), 1.5, 0.05);
    }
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

// A file replaced under its name (a cut copy renamed over it) is loaded again under that name:
// the player holds the new file, whether the old one had settled when the load came or the load
// waited for it, and never reports the old file's length for the new one.
TEST(QtPlatformPlayer, AFileReplacedUnderItsNameIsHeldAsItIsNowWhenLoadedAgain)
{
    const QString longer =
        TestSupport::fixtureMedia(QStringLiteral("replaced-longer.mp3"),
                                  lavfi({"-f", "lavfi", "-i", "sine=frequency=500:duration=4", "-c:a", "libmp3lame"}));
    for (const bool settled : {true, false}) {
        SCOPED_TRACE(settled ? "after the old file settled" : "while the old file loads");
        QTemporaryDir folder;
        const QString episode = folder.filePath(QStringLiteral("episode.mp3"));
        ASSERT_TRUE(QFile::copy(longer, episode));
        const QUrl url = QUrl::fromLocalFile(episode);
        MediaPlayer player;
        player.load(url, std::nullopt, false, 0);
        if (settled) {
            ASSERT_TRUE(spinUntil([&] { return player.duration() > 0 || !player.errorMessage().isEmpty(); }));
            ASSERT_NEAR(player.duration(), 4.0, 0.1);
        }
        const QString cut = folder.filePath(QStringLiteral("cut.mp3"));
        ASSERT_TRUE(QFile::copy(shortTalk(), cut));
        // Renamed over the file in one step, as the program stores a cut.
        ASSERT_EQ(std::rename(QFile::encodeName(cut).constData(), QFile::encodeName(episode).constData()), 0);
        // What the program does around a replacement: it lets go of the file, then loads it again.
        player.unload();
        player.load(url, std::nullopt, false, 0);
        ASSERT_TRUE(spinUntil([&] { return player.duration() > 0 || !player.errorMessage().isEmpty(); }));
        EXPECT_EQ(player.errorMessage().toStdString(), "");
        EXPECT_NEAR(player.duration(), 2.0, 0.1);
        EXPECT_EQ(player.player().itemUrl(), url);
    }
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

// A person clicks a file that cannot be played, then at once a good one: the broken file's
// errors, which come after the good one was chosen, are not taken for the good one's.
TEST(QtPlatformPlayer, ABrokenFilesLateErrorIsNotTakenForTheGoodFileChosenRightAfterIt)
{
    QTemporaryDir folder;
    const QString broken = folder.filePath(QStringLiteral("broken.mp3"));
    TestSupport::writeFile(broken, QByteArray(2048, '\x01'));
    MediaPlayer player;
    // At once, and as soon as the broken file's first failure shows (more of its reports follow).
    for (const bool waitForTheFailure : {false, true, false, true}) {
        SCOPED_TRACE(waitForTheFailure);
        player.load(QUrl::fromLocalFile(broken), std::nullopt, false, 0);
        player.play();
        if (waitForTheFailure) {
            ASSERT_TRUE(spinUntil([&] { return !player.errorMessage().isEmpty(); }));
        }
        player.load(QUrl::fromLocalFile(shortTalk()), std::nullopt, false, 0);
        player.play();
        ASSERT_TRUE(spinUntil([&] { return player.duration() > 0 || !player.errorMessage().isEmpty(); }));
        EXPECT_EQ(player.errorMessage().toStdString(), "");
        EXPECT_NEAR(player.duration(), 2.0, 0.1);
        EXPECT_EQ(player.player().itemUrl(), QUrl::fromLocalFile(shortTalk()));
    }
}

// A source that waits on its input (a server that takes the request and never answers) does not
// settle; the file chosen next waits for it, and is served once that source fails (here: when
// the server hangs up on it), without that failure being taken for the file's.
TEST(QtPlatformPlayer, AFileChosenWhileASourceWaitsIsServedWhenThatSourceFailsWithoutItsFailure)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    QList<QTcpSocket*> waiting;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = silent.nextPendingConnection()) {
            waiting << socket;
        }
    });
    QtPlatformPlayer player;
    ASSERT_EQ(player.unavailableReason(), std::nullopt);
    QStringList failures;
    QObject::connect(&player, &PlatformPlayer::itemFailed, [&](const QString& message) { failures << message; });
    player.setSource(QUrl(QStringLiteral("http://127.0.0.1:%1/talk.mp3").arg(silent.serverPort())));
    player.setRate(1);
    ASSERT_TRUE(spinUntil([&] { return !waiting.isEmpty() || !failures.isEmpty(); }));
    ASSERT_TRUE(failures.isEmpty()) << failures.join(u'|').toStdString();

    player.setSource(QUrl::fromLocalFile(shortTalk()));
    player.setRate(1);
    QCoreApplication::processEvents();
    EXPECT_FALSE(player.itemDuration() > 0) << "the next file went in while the source still waited";
    EXPECT_TRUE(player.holdsSource());

    // The server hangs up on the waiting source (and on any retry of it), so that source fails.
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        for (QTcpSocket* socket : std::exchange(waiting, {})) {
            socket->abort();
        }
    });
    for (QTcpSocket* socket : std::exchange(waiting, {})) {
        socket->abort();
    }
    ASSERT_TRUE(spinUntil([&] { return player.itemDuration() > 0 || !failures.isEmpty(); }));
    EXPECT_TRUE(failures.isEmpty()) << failures.join(u'|').toStdString();
    EXPECT_NEAR(player.itemDuration(), 2.0, 0.1);
    EXPECT_TRUE(spinUntil([&] { return player.rate() == 1.0f || !failures.isEmpty(); })) << "the next file does not play";
    player.clearSource();
}

// Every change of source waits while the previous source still opens, not only the first
// change of a player: the backend's report of the previous source's teardown does not count as
// the new source having settled.
TEST(QtPlatformPlayer, EachQuickChangeWaitsForTheSourceBeforeItToSettle)
{
    QTemporaryDir library;
    QStringList episodes;
    for (const QString& source : mixedEpisodes()) {
        episodes << library.filePath(QFileInfo(source).fileName());
        ASSERT_TRUE(QFile::copy(source, episodes.back()));
    }
    QtPlatformPlayer player;
    ASSERT_EQ(player.unavailableReason(), std::nullopt);
    QStringList failures;
    QObject::connect(&player, &PlatformPlayer::itemFailed, [&](const QString& message) { failures << message; });
    // Each round opens a file other than the one loaded last, then changes to another one.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const QUrl first = QUrl::fromLocalFile(episodes[(2 * round) % episodes.size()]);
        const QUrl second = QUrl::fromLocalFile(episodes[(2 * round + 1) % episodes.size()]);
        player.setSource(first);
        player.setSource(second);
        EXPECT_TRUE(player.holdsSource());
        ASSERT_TRUE(spinUntil([&] { return (player.itemDuration() > 0 && !player.holdsSource()) || !failures.isEmpty(); }));
        EXPECT_TRUE(failures.isEmpty()) << failures.join(u'|').toStdString();
        EXPECT_EQ(player.itemUrl(), second);
    }
    player.clearSource();
}
