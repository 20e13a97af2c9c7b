// Work that the end of the program cuts short: a quit in the middle of a conversion ends the
// process at once instead of converting on, and whatever a person started that a quit or a kill
// cut short (a download, a video version, an import) is told at the next start as failed, with
// Retry. A launch while the program ends waits for it. Each run that is cut short is a process of
// its own (this test program, building the whole program, started again with a helper's name);
// the next start is the program built over the library that run left.
#include "RoadFixture.h"
#include "RoadLaunch.h"
#include "support/FileSizeLimit.h"
#include "support/SessionBus.h"

#include "Platform/Async/Concurrent.h"
#include "Wavelore/Acquisition/DownloadJob.h"
#include "Wavelore/App/Launch.h"
#include "Wavelore/App/LibraryLock.h"
#include "Wavelore/App/SingleInstance.h"
#include "Wavelore/Models/ChannelSubscription.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Views/EpisodeList/EpisodeListModel.h"
#include "Wavelore/Views/EpisodeList/EpisodeListView.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include <sys/resource.h>

using namespace Wavelore;
using RoadFixture::chooseFromRowMenu;
using RoadFixture::everythingIn;
using RoadFixture::launchProgramOnLibrary;
using RoadFixture::processRuns;
using RoadFixture::RoadTest;

namespace {

const QString kReportVariable = QStringLiteral("WAVELORE_CUT_SHORT_REPORT");
const QString kMediaVariable = QStringLiteral("WAVELORE_CUT_SHORT_MEDIA");
// How a run ends: "quit" (the person quits) or "kill" (the test kills it, or sends it a
// termination signal, once it is at work).
const QString kEndingVariable = QStringLiteral("WAVELORE_CUT_SHORT_ENDING");
// The session bus of a run that takes the program's name on it, as main() does.
const QString kBusVariable = QStringLiteral("WAVELORE_CUT_SHORT_BUS");
const QString kPastedLink = QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk");

// The person's quit, a termination signal (as a session's end sends it), or a kill.
enum class Ending { quit, term, kill };

const char* endingName(Ending ending)
{
    switch (ending) {
    case Ending::quit:
        return "Quit";
    case Ending::term:
        return "Term";
    case Ending::kill:
        break;
    }
    return "Kill";
}

void PrintTo(Ending ending, std::ostream* out)
{
    *out << endingName(ending);
}

// Where a helper run leaves word for the test that started it; empty outside a helper run.
QString reportFolder()
{
    return qEnvironmentVariable(kReportVariable.toUtf8().constData());
}

// An hour of sound as an M4A download: its conversion to MP3 takes far longer than a quit may.
// Ten seconds are encoded and copied 360 times over, which takes a fraction of a second even on
// a busy machine, where encoding the hour took longer than a fixture may.
QString hourLongM4a()
{
    const QString piece = TestSupport::fixtureMedia(
        QStringLiteral("road-ten-seconds.m4a"),
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("sine=frequency=330:sample_rate=22050:duration=10"), QStringLiteral("-ac"), QStringLiteral("1"),
         QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("24k")});
    if (testing::Test::HasFatalFailure()) {
        return piece;
    }
    return TestSupport::fixtureMedia(QStringLiteral("road-hour-long.m4a"),
                                     {QStringLiteral("-stream_loop"), QStringLiteral("359"), QStringLiteral("-i"), piece,
                                      QStringLiteral("-c"), QStringLiteral("copy")});
}

// A 35-minute recording as a person's M4A file: its conversion to MP3 outlasts any quit. Ten
// seconds are encoded and copied 210 times over, which takes a fraction of a second even on a busy
// machine, where encoding the 35 minutes takes ten seconds of a processor and may outlast a fixture.
QString lectureM4a()
{
    const QString piece = TestSupport::fixtureMedia(
        QStringLiteral("road-lecture-ten-seconds.m4a"),
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("sine=frequency=220:sample_rate=22050:duration=10"), QStringLiteral("-ac"), QStringLiteral("1"),
         QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("32k")});
    if (testing::Test::HasFailure()) {
        return piece;
    }
    return TestSupport::fixtureMedia(QStringLiteral("road-lecture-35min.m4a"),
                                     {QStringLiteral("-stream_loop"), QStringLiteral("209"), QStringLiteral("-i"),
                                      piece, QStringLiteral("-c"), QStringLiteral("copy")});
}

// An hour-long MP4 of a small picture and a sound: making an MP3 of its sound takes far longer
// than a quit may. Ten seconds are encoded and copied 360 times over.
QString hourLongVideo()
{
    const QString piece = RoadFixture::smallVideoWithTone(QStringLiteral("road-ten-seconds-video.mp4"), 10, 330);
    if (testing::Test::HasFatalFailure()) {
        return piece;
    }
    return TestSupport::fixtureMedia(QStringLiteral("road-hour-long-video.mp4"),
                                     {QStringLiteral("-stream_loop"), QStringLiteral("359"), QStringLiteral("-i"), piece,
                                      QStringLiteral("-c"), QStringLiteral("copy")});
}

// The downloader's answer to a video download: it writes the start of the video (a small MKV),
// then waits until `gate` exists; its process id goes to `pidFile` when one is named.
QJsonObject gatedVideoDownload(const QString& gate, const QString& pidFile = {})
{
    QJsonObject run{{QStringLiteral("arg"), QStringLiteral("bestvideo")},
                    {QStringLiteral("copy"), QJsonArray{QJsonObject{{QStringLiteral("from"), ImportFixture::smallMkv()},
                                                                    {QStringLiteral("ext"), QStringLiteral("mkv")}}}},
                    {QStringLiteral("download_gate"), gate}};
    if (!pidFile.isEmpty()) {
        run.insert(QStringLiteral("pidfile"), pidFile);
    }
    return run;
}

// How a person's repeated gesture reaches the window: each one taken before the next (the window
// answered the first, though perhaps too slowly to be seen), or all of it queued at once while the
// window was busy and took none.
enum class Repeat { oneAfterTheOther, queuedAtOnce };

// Right-click ▸ the first item of the menu that opens, made `times` times at the same spot of the
// row, as a person repeats a gesture the window seems not to take. A menu the gestures leave open
// is closed with Escape, as a person closes it. Returns once the window has taken all of it.
void rightClickFirstItem(QAbstractItemView& list, const QModelIndex& index, int times, Repeat repeat)
{
    QWindow* window = list.window()->windowHandle();
    ASSERT_NE(window, nullptr) << "the list's window is not shown";
    const QPoint at = list.viewport()->mapToGlobal(list.visualRect(index).center());
    // A menu opens with its corner where the click was; its first item lies where a menu of the
    // same style shows it.
    QMenu probe(&list);
    const QPoint item = at + probe.actionGeometry(probe.addAction(QStringLiteral("Retry"))).center();
    const auto post = [window](QEvent::Type type, const QPoint& global, Qt::MouseButton button) {
        const QPointF local = window->mapFromGlobal(QPointF(global));
        QCoreApplication::postEvent(window, new QMouseEvent(type, local, local, QPointF(global), button,
                                                            type == QEvent::MouseButtonPress ? button : Qt::NoButton,
                                                            Qt::NoModifier));
    };
    RoadFixture::PostedInput input;
    for (int i = 0; i < times; ++i) {
        post(QEvent::MouseButtonPress, at, Qt::RightButton);
        post(QEvent::MouseButtonRelease, at, Qt::RightButton);
        post(QEvent::MouseButtonPress, item, Qt::LeftButton);
        post(QEvent::MouseButtonRelease, item, Qt::LeftButton);
        if (repeat == Repeat::oneAfterTheOther) {
            ASSERT_NO_FATAL_FAILURE(input.takeAll());
        }
    }
    ASSERT_NO_FATAL_FAILURE(input.takeAll());
}

// The row's own menu, opened as a right-click opens it, and the item of that label clicked where
// the menu draws it.
void chooseFromContextMenu(QAbstractItemView& list, const QModelIndex& index, const QString& label)
{
    bool chosen = false;
    QTimer chooser;
    chooser.setInterval(10);
    QObject::connect(&chooser, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || chosen) {
            return;
        }
        chosen = true;
        for (QAction* action : menu->actions()) {
            if (action->text() == label && action->isEnabled()) {
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                return;
            }
        }
        QTest::keyClick(menu, Qt::Key_Escape);
    });
    chooser.start();
    Q_EMIT list.customContextMenuRequested(list.visualRect(index).center());
    ASSERT_TRUE(chosen) << "no menu opened";
}

// A helper run of this test program in a process of its own. What it writes (standard output and
// error together) goes to a file in a folder of its own, where a crash also leaves its core, so
// that a run that ends where the test did not expect it can say how it ended, what it wrote and,
// after a crash, where each of its threads was. Its temporary folders (its home, its library)
// are made in that folder too: a killed run never removes them itself, and the test removes the
// folder with the rest of its reports.
class HelperRun : public QProcess {
public:
    void startIn(const QString& folder, const QStringList& arguments, QProcessEnvironment environment)
    {
        m_folder = folder;
        QDir().mkpath(folder);
        environment.insert(QStringLiteral("TMPDIR"), folder);
        setProcessEnvironment(environment);
        setWorkingDirectory(folder);
        setProcessChannelMode(QProcess::MergedChannels);
        setStandardOutputFile(said());
        setStandardInputFile(QProcess::nullDevice());
        setChildProcessModifier([] {
            rlimit core{};
            if (::getrlimit(RLIMIT_CORE, &core) == 0) {
                core.rlim_cur = core.rlim_max;
                ::setrlimit(RLIMIT_CORE, &core);
            }
        });
        start(QCoreApplication::applicationFilePath(), arguments);
    }

    // How the run ended (or that it runs), then all it wrote, then the threads of its core if it
    // left one.
    std::string account() const
    {
        std::string account = ending();
        for (const QFileInfo& core : QDir(m_folder).entryInfoList({QStringLiteral("core*")}, QDir::Files)) {
            const TestSupport::ProcessResult shown = TestSupport::runProcess(
                QStringLiteral("gdb"), {QStringLiteral("-batch"), QStringLiteral("-nx"), QStringLiteral("-ex"),
                                        QStringLiteral("thread apply all bt"), program(), core.filePath()});
            account += "\nIts core " + core.fileName().toStdString() + ":\n" + shown.standardOutput.toStdString() +
                       shown.standardError.toStdString();
        }
        return account;
    }

    // How the run ended (or that it runs), then all it wrote. The programs it starts share its
    // folder, so a core there may be one of theirs: a run that ended as the test expected does
    // not wait for a debugger over it.
    std::string ending() const
    {
        QString told;
        if (state() != QProcess::NotRunning) {
            told = QStringLiteral("The run still runs (process %1).").arg(processId());
        } else if (exitStatus() == QProcess::NormalExit) {
            told = QStringLiteral("The run ended with status %1.").arg(exitCode());
        } else {
            told = QStringLiteral("The run ended by signal %1 (%2).")
                       .arg(exitCode())
                       .arg(QString::fromLocal8Bit(::strsignal(exitCode())));
        }
        QFile output(said());
        QByteArray written = output.open(QIODevice::ReadOnly) ? output.readAll() : QByteArray("(no output file)");
        constexpr qsizetype kShownAtMost = 64 * 1024;
        if (written.size() > kShownAtMost) {
            written = "…" + written.right(kShownAtMost);
        }
        return told.toStdString() + " It wrote:\n" + written.toStdString();
    }

private:
    QString said() const { return QDir(m_folder).filePath(QStringLiteral("said")); }

    QString m_folder;
};

// The jobs listed for the episode's video version.
QList<DownloadJobPtr> videoVersionJobs(AppController& app, const QUuid& episodeID)
{
    QList<DownloadJobPtr> found;
    for (const DownloadJobPtr& listed : app.downloads().downloadQueue().jobs()) {
        if (listed->episodeID() == episodeID) {
            found.append(listed);
        }
    }
    return found;
}

} // namespace

// The program as a person runs it, in a process that the test ends (by a quit or a kill); its
// library stays for the next start.
class RoadCutShortRun : public RoadTest {
protected:
    void SetUp() override
    {
        if (reportFolder().isEmpty()) {
            GTEST_SKIP() << "runs only as a helper process";
        }
        RoadTest::SetUp();
        library.setAutoRemove(false);
        TestSupport::writeFile(report(QStringLiteral("library")), library.path().toUtf8());
    }

    static QString report(const QString& name) { return QDir(reportFolder()).filePath(name); }

    // The program with the feed "Harbour Films" picked, and the import format chosen as a person
    // chooses it in the import bar.
    void startWithFormat(const QString& format)
    {
        preferences.setHasCompletedOnboarding(true);
        startProgram();
        ASSERT_NE(mainWindow(), nullptr);
        PodcastFeed* feed = app().findOrCreateFeed(QStringLiteral("Harbour Films"));
        app().setTargetFeedID(feed->id());
        settle();
        QComboBox& picker = mainWindow()->feedDetail().importBar().formatPicker();
        const int at = picker.findText(format);
        ASSERT_GE(at, 0);
        picker.setCurrentIndex(at);
        Q_EMIT picker.activated(at);
    }

    QStringList hiddenFilesUnderFeeds() const { return everythingIn(library.filePath(QStringLiteral("Feeds"))); }

    // The video "Harbour Lights", whose download writes its file, then waits for a gate that never
    // opens (going on through a termination signal when `slowToEnd`); its pid file.
    QString setDownloadThatHangs(bool slowToEnd = false)
    {
        const QString pidFile = report(QStringLiteral("downloader.pid"));
        setScenario(videoMetadata(QStringLiteral("Harbour Lights")), ImportFixture::sineM4a(), QStringLiteral("m4a"),
                    QJsonObject{{QStringLiteral("download_gate"), report(QStringLiteral("never"))},
                                {QStringLiteral("ignore_term"), slowToEnd},
                                {QStringLiteral("when"),
                                 QJsonArray{QJsonObject{{QStringLiteral("arg"), QStringLiteral("%(ext)s")},
                                                        {QStringLiteral("pidfile"), pidFile}}}}});
        return pidFile;
    }

    // Whether an MP3 is being written under its staged name.
    bool convertsToMp3() const
    {
        static const QRegularExpression stagedMp3(QStringLiteral("/\\.staged-[0-9A-F]{8}-[^/]*\\.mp3$"));
        return !hiddenFilesUnderFeeds().filter(stagedMp3).isEmpty();
    }

    // The message of a download that failed, if one did.
    std::optional<QString> failedDownload()
    {
        for (const DownloadJobPtr& job : app().downloads().downloadQueue().jobs()) {
            if (job->phase().kind == DownloadJob::Phase::Kind::failed) {
                return job->phase().message;
            }
        }
        return std::nullopt;
    }

    // Whether the downloader run that writes `pidFile` has begun to write a file with that ending.
    bool downloadHasBegun(const QString& pidFile, const QString& fileEnding) const
    {
        return QFileInfo::exists(pidFile) && !hiddenFilesUnderFeeds().filter(fileEnding).isEmpty();
    }

    // Ctrl+Q ▸ Quit, as a person quits: the quit ends the event loop, as it ends the running
    // program's; the process then ends as main() ends it.
    void quitAsAPersonDoes()
    {
        QAction* quit = nullptr;
        for (QAction* action : mainWindow()->findChildren<QAction*>()) {
            if (action->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_Q))) {
                quit = action;
            }
        }
        ASSERT_NE(quit, nullptr);
        TestSupport::writeFile(report(QStringLiteral("quitting")), "now");
        QTimer::singleShot(0, quit, &QAction::trigger);
        QApplication::exec();
    }

    // Ends the run as the test asked: a quit, or a kill the test gives once the run says it is
    // at work. What the program writes of its own accord meanwhile is on disk by then.
    void endAsAsked()
    {
        TestSupport::await(app().feedWritesFinished());
        if (qEnvironmentVariable(kEndingVariable.toUtf8().constData()) == QLatin1String("quit")) {
            quitAsAPersonDoes();
            return;
        }
        TestSupport::writeFile(report(QStringLiteral("at work")), "now");
        QApplication::exec();
    }

    // The program as main() runs it, owning its name on the session bus and its library, with a
    // pasted video whose downloader has begun and takes a moment to end (it goes on through a
    // termination signal).
    void downloadOnTheSessionBus()
    {
        QDBusConnection bus = QDBusConnection::connectToBus(qEnvironmentVariable(kBusVariable.toUtf8().constData()),
                                                            QStringLiteral("cut-short-run"));
        ASSERT_TRUE(bus.isConnected());
        instance = std::make_unique<SingleInstance>(bus);
        ASSERT_EQ(Launch::claim(*instance, library.path(), lock), Launch::Verdict::run);
        Launch::announceEndingAtQuit(*instance, *lock);
        const QString pidFile = setDownloadThatHangs(true);
        ASSERT_NO_FATAL_FAILURE(startWithFormat(QStringLiteral("Audio")));
        program->start(instance.get());
        ASSERT_NO_FATAL_FAILURE(pasteTheVideoUntilItsDownloadHasBegun(pidFile));
        TestSupport::await(app().feedWritesFinished());
    }

    // Pastes the video of setDownloadThatHangs (whose pid file that is) and waits until its
    // download has begun.
    void pasteTheVideoUntilItsDownloadHasBegun(const QString& pidFile)
    {
        pasteLink(kPastedLink);
        ASSERT_TRUE(runUntil([&] { return downloadHasBegun(pidFile, QStringLiteral(".m4a")); }))
            << "the download has begun";
    }

    // After all that the program does as it begins to end: says so in "ending", and goes on once
    // the test says "go on".
    static void holdTheEndUntilTold()
    {
        TestSupport::writeFile(report(QStringLiteral("ending")), "now");
        const QDeadlineTimer bound(std::chrono::minutes(5));
        while (!QFileInfo::exists(report(QStringLiteral("go on"))) && !bound.hasExpired()) {
            QThread::msleep(10);
        }
    }

    // Pastes a video as sound, then ⋮ ▸ Download Video Version on its episode, whose download
    // writes the start of the video and waits, until that download has begun.
    void pasteASoundThenAddItsVideoVersion()
    {
        const QString pidFile = report(QStringLiteral("downloader.pid"));
        setScenario(videoMetadata(QStringLiteral("Night Ferry")), ImportFixture::sineM4a(), QStringLiteral("m4a"),
                    QJsonObject{{QStringLiteral("when"),
                                 QJsonArray{gatedVideoDownload(report(QStringLiteral("never")), pidFile)}}});
        pasteLink(kPastedLink);
        ASSERT_TRUE(runUntil([&] { return episodes().size() == 1 && jobsSettled(); }));
        ASSERT_TRUE(episodes().front()->audioFileName().has_value());
        ASSERT_NO_FATAL_FAILURE(
            chooseFromRowMenu(*mainWindow(), episodes().front()->id(), QStringLiteral("Download Video Version")));
        ASSERT_TRUE(runUntil([&] { return downloadHasBegun(pidFile, QStringLiteral(".mkv")); }))
            << "the video's download has begun";
    }

    // The run's name on the session bus and its library, as main() holds them.
    std::unique_ptr<LibraryLock> lock;
    std::unique_ptr<SingleInstance> instance;
};

TEST_F(RoadCutShortRun, QuitsWhileAPastedVideosSoundIsConverted)
{
    setScenario(videoMetadata(QStringLiteral("Long Crossing")),
                qEnvironmentVariable(kMediaVariable.toUtf8().constData()), QStringLiteral("m4a"));
    ASSERT_NO_FATAL_FAILURE(startWithFormat(QStringLiteral("Audio")));
    pasteLink(kPastedLink);
    // A download that failed instead ends the wait at once.
    ASSERT_TRUE(ImportFixture::spinUntil([&] { return convertsToMp3() || failedDownload(); }, 300000))
        << hiddenFilesUnderFeeds().join(u' ').toStdString();
    ASSERT_FALSE(failedDownload()) << "the download failed: " << failedDownload()->toStdString();
    quitAsAPersonDoes();
}

TEST_F(RoadCutShortRun, DownloadsAPastedVideoUntilItIsEnded)
{
    const QString pidFile = setDownloadThatHangs();
    ASSERT_NO_FATAL_FAILURE(startWithFormat(QStringLiteral("Video")));
    pasteLink(kPastedLink);
    ASSERT_TRUE(runUntil([&] { return downloadHasBegun(pidFile, QStringLiteral("Harbour Lights.m4a")); }))
        << "the download has begun";
    endAsAsked();
}

// A pasted link with no feed picked: the paste makes a feed for the video's channel.
TEST_F(RoadCutShortRun, DownloadsAPastedVideoIntoTheFeedItsPasteMadeUntilItIsEnded)
{
    const QString pidFile = setDownloadThatHangs();
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);
    pasteLink(kPastedLink);
    ASSERT_TRUE(runUntil([&] {
        return feedTitled(QStringLiteral("Test Channel")) && downloadHasBegun(pidFile, QStringLiteral(".m4a"));
    })) << "the download has begun";
    endAsAsked();
}

// Pastes a video, then ⋮ ▸ Extract Audio Track on its row while its first run waits for the
// segment database, whose answer never comes: the sound is made and waits for the run.
TEST_F(RoadCutShortRun, ExtractsTheSoundOfAVideoWhoseFirstRunWaitsUntilItIsEnded)
{
    sponsorBlock.setHandler([](const TestSupport::FakeHttpServer::Request&) {
        auto answer = TestSupport::FakeHttpServer::text(200, "[]", "application/json");
        answer.holdAfter = 0;
        return answer;
    });
    setScenario(videoMetadata(QStringLiteral("Harbour Lights")), ImportFixture::smallMkv(), QStringLiteral("mkv"));
    ASSERT_NO_FATAL_FAILURE(startWithFormat(QStringLiteral("Video")));
    pasteLink(kPastedLink);
    ASSERT_TRUE(runUntil([&] {
        return episodes().size() == 1 && episodes().front()->videoFileName() && !sponsorBlock.heldAnswers().isEmpty();
    })) << "the first run never asked the database";
    ASSERT_NO_FATAL_FAILURE(
        chooseFromRowMenu(*mainWindow(), episodes().front()->id(), QStringLiteral("Extract Audio Track")));
    static const QRegularExpression made(QStringLiteral("/\\.extracting-[0-9A-F-]{36}\\.mp3$"));
    ASSERT_TRUE(runUntil([&] { return !hiddenFilesUnderFeeds().filter(made).isEmpty(); })) << "the sound was never made";
    ASSERT_FALSE(episodes().front()->audioFileName().has_value()) << "the sound waits for the run";
    endAsAsked();
}

// Pastes a video whose sound lasts an hour (named by the media variable), then ⋮ ▸ Extract
// Audio Track on its row, and ends (quit, termination signal or kill) while the sound is encoded.
// Started as main() starts it, so a termination signal quits as it quits the running program.
TEST_F(RoadCutShortRun, ExtractsTheSoundOfALongVideoUntilItIsEnded)
{
    setScenario(videoMetadata(QStringLiteral("Long Crossing")),
                qEnvironmentVariable(kMediaVariable.toUtf8().constData()), QStringLiteral("mp4"));
    ASSERT_NO_FATAL_FAILURE(startWithFormat(QStringLiteral("Video")));
    program->start(nullptr);
    pasteLink(kPastedLink);
    ASSERT_TRUE(ImportFixture::spinUntil(
        [&] { return episodes().size() == 1 && episodes().front()->videoFileName() && jobsSettled(); }, 300000))
        << hiddenFilesUnderFeeds().join(u' ').toStdString();
    ASSERT_NO_FATAL_FAILURE(
        chooseFromRowMenu(*mainWindow(), episodes().front()->id(), QStringLiteral("Extract Audio Track")));
    static const QRegularExpression encoding(QStringLiteral("/\\.staged-[0-9A-F]{8}-\\.extracting-[^/]*\\.mp3$"));
    ASSERT_TRUE(ImportFixture::spinUntil([&] { return !hiddenFilesUnderFeeds().filter(encoding).isEmpty(); }, 300000))
        << "the sound is not being made: " << hiddenFilesUnderFeeds().join(u' ').toStdString();
    endAsAsked();
}

// Pastes a video whose sound lasts an hour (named by the media variable) as video and sound on a
// disk that takes the video but not its sound, then, with room again, Retry on the sound's failed
// row, and ends (quit, termination signal or kill) while the retried sound is encoded.
TEST_F(RoadCutShortRun, RetriesTheSoundOfALongVideoUntilItIsEnded)
{
    const QString media = qEnvironmentVariable(kMediaVariable.toUtf8().constData());
    setScenario(videoMetadata(QStringLiteral("Long Crossing")), media, QStringLiteral("mp4"));
    ASSERT_NO_FATAL_FAILURE(startWithFormat(QStringLiteral("Both")));
    program->start(nullptr);
    DownloadJobPtr failed;
    {
        TestSupport::FileSizeLimit limit{rlim_t(QFileInfo(media).size() + (1 << 20))};
        pasteLink(kPastedLink);
        ASSERT_TRUE(ImportFixture::spinUntil(
            [&] {
                const QList<DownloadJobPtr> jobs = app().downloads().downloadQueue().jobs();
                const auto found = std::find_if(jobs.begin(), jobs.end(), [](const DownloadJobPtr& job) {
                    return job->phase().kind == DownloadJob::Phase::Kind::failed;
                });
                failed = found == jobs.end() ? nullptr : *found;
                return failed && episodes().size() == 1 && jobsSettled();
            },
            300000))
            << hiddenFilesUnderFeeds().join(u' ').toStdString();
    }
    ASSERT_TRUE(failed->addsSound()) << failed->phase().message.value_or(QString()).toStdString();
    ASSERT_TRUE(episodes().front()->videoFileName().has_value());
    DownloadsWindow* downloads = openDownloads();
    ASSERT_NE(downloads, nullptr);
    downloads->model().retryJobAt(rowOfJob(*downloads, failed->id()));
    static const QRegularExpression encoding(QStringLiteral("/\\.staged-[0-9A-F]{8}-\\.extracting-[^/]*\\.mp3$"));
    ASSERT_TRUE(ImportFixture::spinUntil([&] { return !hiddenFilesUnderFeeds().filter(encoding).isEmpty(); }, 300000))
        << "the sound is not being made: " << hiddenFilesUnderFeeds().join(u' ').toStdString();
    endAsAsked();
}

// One pasted video downloads; a second waits behind it, its title not yet read.
TEST_F(RoadCutShortRun, QueuesAPastedVideoBehindADownloadUntilItIsEnded)
{
    const QString pidFile = setDownloadThatHangs();
    ASSERT_NO_FATAL_FAILURE(startWithFormat(QStringLiteral("Audio")));
    ASSERT_NO_FATAL_FAILURE(pasteTheVideoUntilItsDownloadHasBegun(pidFile));
    pasteLink(qEnvironmentVariable(kMediaVariable.toUtf8().constData()));
    ASSERT_TRUE(runUntil([&] { return app().downloads().activeJobCount() == 2; })) << "the second video is queued";
    endAsAsked();
}

// An episode of a pasted video's sound, then ⋮ ▸ Download Video Version, whose download writes
// the start of the video and waits.
TEST_F(RoadCutShortRun, AddsAVideoVersionUntilItIsEnded)
{
    ASSERT_NO_FATAL_FAILURE(startWithFormat(QStringLiteral("Audio")));
    ASSERT_NO_FATAL_FAILURE(pasteASoundThenAddItsVideoVersion());
    endAsAsked();
}

// The same with no feed picked (the paste makes the channel's feed), and Ctrl+I ▸ a person's long
// recording, whose conversion to MP3 is under way beside the video's download when the run ends.
TEST_F(RoadCutShortRun, AddsAVideoVersionWhileARecordingIsImportedUntilItIsEnded)
{
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);
    ASSERT_NO_FATAL_FAILURE(pasteASoundThenAddItsVideoVersion());
    fileDialogs.queueReply({qEnvironmentVariable(kMediaVariable.toUtf8().constData())});
    QAction* importFile = actionWithShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    ASSERT_NE(importFile, nullptr);
    importFile->trigger();
    ASSERT_TRUE(ImportFixture::spinUntil([&] { return convertsToMp3(); }, 300000))
        << hiddenFilesUnderFeeds().join(u' ').toStdString();
    endAsAsked();
}

// Two videos of a channel the library does not know, pasted with no feed picked: the first paste
// makes the channel's feed, the second is queued into it behind the first, whose download runs.
TEST_F(RoadCutShortRun, PastesTwoVideosOfANewChannelUntilItIsEnded)
{
    const QString pidFile = setDownloadThatHangs();
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);
    pasteLink(QStringLiteral("https://www.youtube.com/watch?v=slowFFFFFFF"));
    ASSERT_TRUE(runUntil([&] {
        return feedTitled(QStringLiteral("Test Channel")) && downloadHasBegun(pidFile, QStringLiteral(".m4a"));
    })) << "the first download has begun";
    pasteLink(QStringLiteral("https://www.youtube.com/watch?v=slowGGGGGGG"));
    ASSERT_TRUE(runUntil([&] { return app().downloads().activeJobCount() == 2; })) << "the second video is queued";
    endAsAsked();
}

// The next start over the library a run left (named by the media variable) where a video
// version was cut short: ⋮ ▸ Download Video Version again, instead of the row's Retry, and that
// download too writes the start of the video and waits.
TEST_F(RoadCutShortRun, AddsTheVideoVersionAgainOverTheLibraryLeftUntilItIsEnded)
{
    const QString earlier = qEnvironmentVariable(kMediaVariable.toUtf8().constData());
    container.reset();
    const TestSupport::ProcessResult copied = TestSupport::runProcess(
        QStringLiteral("cp"), {QStringLiteral("-a"), earlier + QStringLiteral("/."), library.path()});
    ASSERT_EQ(copied.exitCode, 0) << copied.standardError.toStdString();
    QDir(earlier).removeRecursively();
    container = ModelContainer::open(library.filePath(QStringLiteral("Wavelore.store")));
    const QString pidFile = report(QStringLiteral("downloader.pid"));
    QFile::remove(pidFile);
    const QJsonObject videoRun = gatedVideoDownload(report(QStringLiteral("never")), pidFile);
    setScenario(videoMetadata(QStringLiteral("Night Ferry")), {}, {},
                QJsonObject{{QStringLiteral("when"), QJsonArray{videoRun}}});
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);
    ASSERT_EQ(episodes().size(), 1U);
    const QUuid episodeID = episodes().front()->id();
    ASSERT_EQ(videoVersionJobs(app(), episodeID).size(), 1) << "the cut-short video version is not told";
    app().setSelectedFeedID(episodes().front()->feed()->id());
    settle();
    ASSERT_NO_FATAL_FAILURE(chooseFromRowMenu(*mainWindow(), episodeID, QStringLiteral("Download Video Version")));
    ASSERT_TRUE(runUntil([&] { return downloadHasBegun(pidFile, QStringLiteral(".mkv")); }))
        << "the video's download has begun";
    endAsAsked();
}

// Ctrl+I ▸ a person's long recording, whose conversion to MP3 is under way when the run ends.
TEST_F(RoadCutShortRun, ImportsALongRecordingUntilItIsEnded)
{
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);
    fileDialogs.queueReply({qEnvironmentVariable(kMediaVariable.toUtf8().constData())});
    QAction* importFile = actionWithShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    ASSERT_NE(importFile, nullptr);
    importFile->trigger();
    ASSERT_TRUE(ImportFixture::spinUntil([&] { return convertsToMp3(); }, 300000))
        << hiddenFilesUnderFeeds().join(u' ').toStdString();
    endAsAsked();
}

// The program on the session bus with a download whose downloader takes a moment to end. Once the
// person quits, the end is held (after all that the program does as it begins to end) until the
// test has launched again.
TEST_F(RoadCutShortRun, QuitsOnTheSessionBusWhileItsDownloaderIsSlowToEnd)
{
    ASSERT_NO_FATAL_FAILURE(downloadOnTheSessionBus());
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &holdTheEndUntilTold);
    quitAsAPersonDoes();
    instance->release();
}

// The same, quitting once the test says so: the test launches again around that moment. Its end
// is held as above when the test asked for that in "hold". A launch that the program came forward
// for before it began to end is told in "raised".
TEST_F(RoadCutShortRun, QuitsOnTheSessionBusWhenToldWhileItsDownloaderIsSlowToEnd)
{
    // Connected first, so it runs before anything the program does as it ends.
    bool ending = false;
    QObject scope;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &scope, [&ending] { ending = true; });
    ASSERT_NO_FATAL_FAILURE(downloadOnTheSessionBus());
    QObject::connect(instance.get(), &SingleInstance::activationRequested, [&ending] {
        if (!ending) {
            TestSupport::writeFile(report(QStringLiteral("raised")), "now");
        }
    });
    if (QFileInfo::exists(report(QStringLiteral("hold")))) {
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, &holdTheEndUntilTold);
    }
    TestSupport::writeFile(report(QStringLiteral("ready")), "now");
    // Serving the bus meanwhile, as the running program does.
    ASSERT_TRUE(ImportFixture::spinUntil([] { return QFileInfo::exists(report(QStringLiteral("click"))); }, 300000));
    quitAsAPersonDoes();
    instance->release();
}

// A pasted video, cancelled from Downloads & Processing, then Ctrl+Q ▸ Quit at once, while the
// library's files are slow to write (every thread of the work pool is busy until the quit): the
// record of the download is still being written when its cancel asks for it to go.
TEST_F(RoadCutShortRun, CancelsAPastedVideoThenQuitsWhileWritesLag)
{
    setDownloadThatHangs();
    ASSERT_NO_FATAL_FAILURE(startWithFormat(QStringLiteral("Audio")));
    TestSupport::await(app().feedWritesFinished());
    Platform::workPool().waitForDone();
    auto busy = std::make_shared<QSemaphore>();
    const int threads = Platform::workPool().maxThreadCount();
    for (int i = 0; i < threads; ++i) {
        Platform::workPool().start([busy] { busy->acquire(); });
    }
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [busy, threads] { busy->release(threads); });

    pasteLink(kPastedLink);
    ASSERT_TRUE(runUntil([&] { return app().downloads().activeJobCount() == 1; })) << "the video is not listed";
    DownloadsWindow* downloads = openDownloads();
    ASSERT_NE(downloads, nullptr);
    const int row = rowOfJob(*downloads, app().downloads().downloadQueue().jobs().front()->id());
    ASSERT_GE(row, 0);
    downloads->model().cancelJobAt(row);
    ASSERT_TRUE(app().downloads().downloadQueue().jobs().isEmpty());
    quitAsAPersonDoes();
}

class RoadCutShort : public RoadTest {
protected:
    // The library a run left goes with the test, also where no next start took it over, and with
    // it the runs' folders (what they wrote, their homes). After a failure these stay to be looked at.
    void TearDown() override
    {
        for (const qint64 orphan : orphans) {
            if (processRuns(orphan)) {
                ::kill(pid_t(orphan), SIGKILL);
            }
        }
        if (HasFailure()) {
            reports.setAutoRemove(false);
            std::cout << "What the runs left stays in " << reports.path().toStdString() << std::endl;
        } else if (const QString left = runsLibrary(); !left.isEmpty()) {
            QDir(left).removeRecursively();
        }
        RoadTest::TearDown();
    }

    // Runs one of the helper runs above in a process of its own, with `media` as its download
    // (or file, or link), ended as `ending` says.
    void startRun(HelperRun& run, const QString& name, const QString& media = {}, Ending ending = Ending::quit,
                  const QString& bus = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kReportVariable, reports.path());
        environment.insert(kMediaVariable, media);
        environment.insert(kEndingVariable, ending == Ending::quit ? QStringLiteral("quit") : QStringLiteral("kill"));
        environment.insert(kBusVariable, bus);
        // With no space in its name: the run's home and library are made in this folder.
        run.startIn(report(QStringLiteral("run-%1").arg(++runsStarted)),
                    {QStringLiteral("--gtest_filter=RoadCutShortRun.") + name}, environment);
        ASSERT_TRUE(run.waitForStarted(-1)) << run.errorString().toStdString();
    }

    // Waits for the run to end by itself, and whether it ended as a run ended by a quit does: with
    // status 0, once it had reached its quit.
    bool ranToItsQuit(HelperRun& run)
    {
        if (run.state() != QProcess::NotRunning) {
            EXPECT_TRUE(run.waitForFinished(-1));
        }
        const bool quit = QFileInfo::exists(report(QStringLiteral("quitting")));
        if (run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0 || !quit) {
            ADD_FAILURE() << (quit ? "the run ended badly after its quit. " : "the run never reached its quit. ")
                          << run.account();
            return false;
        }
        std::cout << run.ending() << std::endl;
        return true;
    }
    QString report(const QString& name) const { return reports.filePath(name); }

    // Runs the helper run until it has ended as `ending` says: by the person's quit, by a
    // termination signal once it is at work, after which it ends by itself as its quit ends it,
    // or by a kill once it is at work, which leaves its downloader as a crash leaves it, killed
    // after it unless `downloaderRunsOn` (as a crash leaves it: it goes on writing into the
    // library until its own end, which comes when the report "never" is written).
    void runUntilEnded(const QString& name, Ending ending, const QString& media = {}, bool downloaderRunsOn = false)
    {
        // What an earlier run said is not this run's word.
        for (const QString& word : {QStringLiteral("at work"), QStringLiteral("quitting"),
                                    QStringLiteral("downloader.pid")}) {
            QFile::remove(report(word));
        }
        HelperRun run;
        ASSERT_NO_FATAL_FAILURE(startRun(run, name, media, ending));
        if (ending == Ending::quit) {
            ASSERT_TRUE(ranToItsQuit(run));
            return;
        }
        ASSERT_TRUE(ImportFixture::spinUntil(
            [&] { return QFileInfo::exists(report(QStringLiteral("at work"))) || run.state() == QProcess::NotRunning; },
            300000))
            << run.account();
        ASSERT_EQ(run.state(), QProcess::Running) << "the run ended before it was at work. " << run.account();
        if (ending == Ending::term) {
            run.terminate();
        } else {
            run.kill();
        }
        ASSERT_TRUE(run.waitForFinished(-1));
        if (ending == Ending::term) {
            ASSERT_TRUE(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0)
                << "the run did not end as its quit ends it. " << run.account();
        }
        std::cout << run.ending() << std::endl;
        const qint64 downloader = TestSupport::readFile(report(QStringLiteral("downloader.pid"))).toLongLong();
        if (downloader > 0 && downloaderRunsOn) {
            orphans.push_back(downloader);
        } else if (downloader > 0) {
            ::kill(pid_t(downloader), SIGKILL);
            ASSERT_TRUE(runUntil([&] { return !processRuns(downloader); }));
        }
    }

    QString runsLibrary() const { return QString::fromUtf8(TestSupport::readFile(report(QStringLiteral("library")))); }

    // Starts the program over the library the run left, as the person's next start does. The
    // start's removal of what the run left has ended on return, unless `beforeStarting` holds
    // the work pool (and with it that removal) until it lets go.
    void startOverTheRunsLibrary(const std::function<void()>& beforeStarting = {})
    {
        const QString left = runsLibrary();
        ASSERT_FALSE(left.isEmpty());
        container.reset();
        const TestSupport::ProcessResult copied = TestSupport::runProcess(
            QStringLiteral("cp"), {QStringLiteral("-a"), left + QStringLiteral("/."), library.path()});
        ASSERT_EQ(copied.exitCode, 0) << copied.standardError.toStdString();
        QDir(left).removeRecursively();
        container = ModelContainer::open(library.filePath(QStringLiteral("Wavelore.store")));
        preferences.setHasCompletedOnboarding(true);
        if (beforeStarting) {
            beforeStarting();
            startProgram();
            return;
        }
        startProgram();
        // What the start removes, it removes on the work pool.
        Platform::workPool().waitForDone();
    }

    // Waits until the start has removed what the run left in the folder: every file below it
    // whose path matches `left`.
    void waitUntilSweptAway(const QString& folder, const QRegularExpression& left)
    {
        QStringList files;
        ASSERT_TRUE(runUntil([&] {
            files = everythingIn(folder);
            return files.filter(left).isEmpty();
        })) << "left in place: "
            << files.join(u' ').toStdString();
    }

    // Once a retry has run: no failed row is left.
    void expectNoFailureLeft()
    {
        for (const DownloadJobPtr& listed : app().downloads().downloadQueue().jobs()) {
            EXPECT_NE(listed->phase().kind, DownloadJob::Phase::Kind::failed) << "still told after the retry";
        }
    }

    // Opens Downloads & Processing, whose row for the work of that title tells it as failed with
    // `message` (that the program's end cut it short), with Retry.
    void openTheFailedRow(const QString& title, const QString& message, DownloadsWindow*& downloads,
                          DownloadJobPtr& job, int& row)
    {
        downloads = openDownloads();
        ASSERT_NE(downloads, nullptr);
        row = failedRowFor(*downloads, title, job);
        ASSERT_GE(row, 0) << "not told: " << title.toStdString();
        const QModelIndex index = downloads->model().index(row);
        EXPECT_EQ(index.data(DownloadsModel::FailureRole).toString(), message);
        EXPECT_TRUE(index.data(Qt::DisplayRole).toString().contains(title))
            << index.data(Qt::DisplayRole).toString().toStdString();
        ASSERT_TRUE(index.data(DownloadsModel::RetryableRole).toBool());
    }

    // Retries the download of that title, which the program's end cut short, from its row in
    // Downloads & Processing; the video comes this time as `media` with that file ending.
    void retryTheCutShortDownload(const QString& title, const QString& media, const QString& ending)
    {
        DownloadsWindow* downloads = nullptr;
        DownloadJobPtr job;
        int row = -1;
        ASSERT_NO_FATAL_FAILURE(openTheFailedRow(title, DownloadJob::interruptedMessage(), downloads, job, row));
        setScenario(videoMetadata(title), media, ending);
        downloads->model().retryJobAt(row);
    }

    // The failed row of Downloads & Processing for the work of that title; -1 when none.
    int failedRowFor(DownloadsWindow& downloads, const QString& title, DownloadJobPtr& job)
    {
        for (const DownloadJobPtr& listed : app().downloads().downloadQueue().jobs()) {
            if (listed->title() == title && listed->phase().kind == DownloadJob::Phase::Kind::failed) {
                job = listed;
                return rowOfJob(downloads, listed->id());
            }
        }
        return -1;
    }

    // Starts that helper run of the program on the session bus at `busAddress` and waits until it
    // leaves the report `word` (it is still running then).
    void runOnTheBusUntilItSays(HelperRun& run, const QString& name, const QString& busAddress, const QString& word)
    {
        ASSERT_NO_FATAL_FAILURE(startRun(run, name, {}, Ending::quit, busAddress));
        ASSERT_TRUE(ImportFixture::spinUntil(
            [&] { return QFileInfo::exists(report(word)) || run.state() == QProcess::NotRunning; }, 300000))
            << run.account();
        ASSERT_EQ(run.state(), QProcess::Running)
            << "the run ended before it said " << word.toStdString() << ". " << run.account();
    }

    // Every launch but one ends with status 0, handed over; that one takes the program's name on
    // the bus at `busAddress` and `library`, and runs as the program does: it comes forward when
    // asked, and a termination signal ends it cleanly. Where the ending program came forward for a
    // launch before it began to end (`raisedBeforeTheEnd`), every launch may have handed over. The
    // library is not probed from here: a probe in the moment a launch first asks for it would turn
    // the launch away.
    static void expectOneLaunchTakesOver(const std::vector<QProcess*>& launches, const QString& busAddress,
                                         const QString& library, bool raisedBeforeTheEnd = false)
    {
        QDBusConnection watcher = QDBusConnection::connectToBus(busAddress, QStringLiteral("watcher"));
        const auto disconnect = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("watcher")); });
        std::vector<QString> said(launches.size());
        QProcess* running = nullptr;
        ASSERT_TRUE(ImportFixture::spinUntil(
            [&] {
                const QDBusReply<uint> holder = watcher.interface()->servicePid(SingleInstance::kServiceName);
                running = nullptr;
                bool settled = true;
                for (size_t i = 0; i < launches.size(); ++i) {
                    said[i] += QString::fromLocal8Bit(launches[i]->readAllStandardError());
                    if (launches[i]->state() == QProcess::NotRunning) {
                        continue;
                    }
                    if (holder.isValid() && holder.value() == uint(launches[i]->processId())) {
                        running = launches[i];
                    } else {
                        settled = false;
                    }
                }
                return settled;
            },
            120000));
        for (size_t i = 0; i < launches.size(); ++i) {
            if (launches[i] != running) {
                EXPECT_EQ(launches[i]->exitStatus(), QProcess::NormalExit);
                EXPECT_EQ(launches[i]->exitCode(), 0)
                    << "launch " << i + 1 << " ended with status " << launches[i]->exitCode()
                    << ", saying: " << said[i].toStdString();
            }
        }
        if (!running) {
            ASSERT_TRUE(raisedBeforeTheEnd) << "no launch runs";
            return;
        }
        TestSupport::raiseThenTerminate(
            *running, watcher,
            QDBusMessage::createMethodCall(SingleInstance::kServiceName, SingleInstance::kObjectPath,
                                           SingleInstance::kServiceName, QStringLiteral("Activate")),
            library);
    }

    // A launch of the real program, in a home of its own.
    struct Launched {
        QTemporaryDir home;
        QProcess process;
        // The library as the launch names it.
        QString library() const { return home.filePath(QStringLiteral("data/Wavelore")); }
    };

    // Launches the real program on `library` from the session bus at `busAddress` at each offset
    // from the click on Quit (ms; before it when negative), and clicks at 0, in their order in time.
    void launchAroundTheClick(const std::vector<int>& offsets, const QString& library, const QString& busAddress)
    {
        std::vector<int> moments{0};
        moments.insert(moments.end(), offsets.begin(), offsets.end());
        std::stable_sort(moments.begin(), moments.end());
        bool clicked = false;
        for (size_t i = 0; i < moments.size(); ++i) {
            // The offsets are what the test is about, not waits for something to happen.
            if (i > 0) {
                QThread::msleep(ulong(moments[i] - moments[i - 1]));
            }
            if (moments[i] == 0 && !clicked) {
                clicked = true;
                TestSupport::writeFile(report(QStringLiteral("click")), "now");
                continue;
            }
            launches.push_back(std::make_unique<Launched>());
            ASSERT_NO_FATAL_FAILURE(
                launchProgramOnLibrary(launches.back()->process, launches.back()->home, library, busAddress));
        }
    }

    std::vector<QProcess*> launchedProcesses() const
    {
        std::vector<QProcess*> processes;
        for (const auto& launch : launches) {
            processes.push_back(&launch->process);
        }
        return processes;
    }

    QTemporaryDir reports;
    // Each helper run's folder is numbered in the order the runs started.
    int runsStarted = 0;
    std::vector<std::unique_ptr<Launched>> launches;
    // Downloaders a killed run left running.
    std::vector<qint64> orphans;
};

// Import format Audio, a video whose download is an hour-long M4A, and Quit while its sound is
// converted to MP3: the process ends without converting on, and what it leaves lies where the
// next start knows it as its own and removes it. That start tells the download as not finished.
TEST_F(RoadCutShort, AQuitDuringAConversionStopsItAndTheNextStartRemovesWhatItLeft)
{
    QString media;
    ASSERT_NO_FATAL_FAILURE(media = hourLongM4a());
    HelperRun run;
    ASSERT_NO_FATAL_FAILURE(startRun(run, QStringLiteral("QuitsWhileAPastedVideosSoundIsConverted"), media));
    ASSERT_TRUE(ranToItsQuit(run));
    // The conversion did not run on to its end after the quit.
    const QStringList left = everythingIn(runsLibrary() + QStringLiteral("/Feeds"));
    EXPECT_TRUE(left.filter(QRegularExpression(QStringLiteral("/Long Crossing\\.mp3$"))).isEmpty())
        << left.join(u' ').toStdString();

    ImportFixture::LogCapture log;
    ASSERT_NO_FATAL_FAILURE(startOverTheRunsLibrary());
    ASSERT_NO_FATAL_FAILURE(waitUntilSweptAway(library.filePath(QStringLiteral("Feeds")),
                                               QRegularExpression(QStringLiteral("\\.(m4a|mp3)$"))));
    for (const QString& line : ImportFixture::LogCapture::lines()) {
        EXPECT_FALSE(line.contains(QStringLiteral("stay in place"))) << line.toStdString();
    }
    EXPECT_TRUE(episodes().empty());
    DownloadsWindow* downloads = nullptr;
    DownloadJobPtr job;
    int row = -1;
    ASSERT_NO_FATAL_FAILURE(
        openTheFailedRow(QStringLiteral("Long Crossing"), DownloadJob::interruptedMessage(), downloads, job, row));
}

// A video download killed in the middle with the program: the next start removes the half file
// and shows the download as failed, with why and Retry, and Retry brings the video.
TEST_F(RoadCutShort, AVideoDownloadAKillCutShortIsToldAtTheNextStartAndRetried)
{
    ASSERT_NO_FATAL_FAILURE(runUntilEnded(QStringLiteral("DownloadsAPastedVideoUntilItIsEnded"), Ending::kill));
    ASSERT_GT(TestSupport::readFile(report(QStringLiteral("downloader.pid"))).toLongLong(), 0);

    ASSERT_NO_FATAL_FAILURE(startOverTheRunsLibrary());
    ASSERT_NO_FATAL_FAILURE(
        waitUntilSweptAway(library.filePath(QStringLiteral("Feeds")), QRegularExpression(QStringLiteral("\\.m4a"))));
    EXPECT_TRUE(episodes().empty());

    ASSERT_NO_FATAL_FAILURE(
        retryTheCutShortDownload(QStringLiteral("Harbour Lights"), ImportFixture::smallMkv(), QStringLiteral("mkv")));
    ASSERT_TRUE(runUntil([&] { return episodes().size() == 1 && jobsSettled(); }));
    EXPECT_EQ(episodes().front()->title(), QStringLiteral("Harbour Lights"));
    EXPECT_TRUE(episodes().front()->videoFileName().has_value());
    expectNoFailureLeft();
}

// The same road cut short by the person's quit or by a kill.
class RoadCutShortEnding : public RoadCutShort, public testing::WithParamInterface<Ending> {};

INSTANTIATE_TEST_SUITE_P(QuitOrKill, RoadCutShortEnding, testing::Values(Ending::quit, Ending::kill),
                         [](const testing::TestParamInfo<Ending>& info) { return std::string(endingName(info.param)); });

// Extract Audio Track of a video whose sound lasts an hour, cut short while the sound is encoded.
class RoadCutShortExtraction : public RoadCutShort, public testing::WithParamInterface<Ending> {};

INSTANTIATE_TEST_SUITE_P(QuitTermOrKill, RoadCutShortExtraction,
                         testing::Values(Ending::quit, Ending::term, Ending::kill),
                         [](const testing::TestParamInfo<Ending>& info) { return std::string(endingName(info.param)); });

// The quit and the termination signal stop the encoder where it is, so the program ends within
// moments instead of once the whole hour is encoded (meanwhile a launch would wait for it), and no
// whole sound is left made under the work's name. After any of the three the next start removes
// what the encoder left, the episode keeps its video and no sound, and its feed serves the video.
TEST_P(RoadCutShortExtraction, TheEncoderStopsWithTheProgramAndTheNextStartLeavesTheVideoAlone)
{
    QString media;
    ASSERT_NO_FATAL_FAILURE(media = hourLongVideo());
    ASSERT_NO_FATAL_FAILURE(runUntilEnded(QStringLiteral("ExtractsTheSoundOfALongVideoUntilItIsEnded"), GetParam(), media));
    if (GetParam() != Ending::kill) {
        const QStringList left = everythingIn(runsLibrary() + QStringLiteral("/Feeds"));
        EXPECT_TRUE(left.filter(QRegularExpression(QStringLiteral("(^|/)\\.extracting-[^/]*\\.mp3$"))).isEmpty())
            << "the sound was encoded to its end after the program was told to end: " << left.join(u' ').toStdString();
    }

    ASSERT_NO_FATAL_FAILURE(startOverTheRunsLibrary());
    ASSERT_NO_FATAL_FAILURE(
        waitUntilSweptAway(library.filePath(QStringLiteral("Feeds")), QRegularExpression(QStringLiteral("extracting-"))));
    ASSERT_EQ(episodes().size(), 1U);
    const Episode* episode = episodes().front();
    EXPECT_FALSE(episode->audioFileName().has_value());
    ASSERT_TRUE(episode->videoFileName().has_value());
    EXPECT_NEAR(TestSupport::ffprobeDuration(app().mediaURL(*episode, MediaKind::video)->toLocalFile()),
                TestSupport::ffprobeDuration(media), 0.1);
    const QList<RoadFixture::ServedItem> served = servedItems(servedFeedOnce(*episode->feed(), &listsAnItem));
    ASSERT_EQ(served.size(), 1);
    EXPECT_EQ(served.front().enclosureType, QStringLiteral("video/mp4"));
}

// Retry on the failed row of a long video's sound (the disk took the video but not its sound),
// cut short while the sound is encoded by a quit, a termination signal or a kill: the next start
// removes what the encoder left, the episode keeps its video whole and has no sound, and the row
// tells the sound as not finished, with Retry; Retry then makes the whole sound, and no failure
// stays.
TEST_P(RoadCutShortExtraction, ARetriedSoundCutShortIsToldAtTheNextStartAndMadeByRetry)
{
    QString media;
    ASSERT_NO_FATAL_FAILURE(media = hourLongVideo());
    ASSERT_NO_FATAL_FAILURE(runUntilEnded(QStringLiteral("RetriesTheSoundOfALongVideoUntilItIsEnded"), GetParam(), media));

    ASSERT_NO_FATAL_FAILURE(startOverTheRunsLibrary());
    ASSERT_NO_FATAL_FAILURE(
        waitUntilSweptAway(library.filePath(QStringLiteral("Feeds")), QRegularExpression(QStringLiteral("extracting-"))));
    ASSERT_EQ(episodes().size(), 1U);
    const QUuid episodeID = episodes().front()->id();
    EXPECT_FALSE(episodes().front()->audioFileName().has_value());
    ASSERT_TRUE(episodes().front()->videoFileName().has_value());
    const QString video = app().mediaURL(*episodes().front(), MediaKind::video)->toLocalFile();
    EXPECT_NEAR(TestSupport::ffprobeDuration(video), TestSupport::ffprobeDuration(media), 0.1);

    DownloadsWindow* downloads = nullptr;
    DownloadJobPtr job;
    int row = -1;
    ASSERT_NO_FATAL_FAILURE(
        openTheFailedRow(QStringLiteral("Long Crossing"), DownloadJob::interruptedMessage(), downloads, job, row));
    downloads->model().retryJobAt(row);
    ASSERT_TRUE(ImportFixture::spinUntil(
        [&] {
            const Episode* episode = context().object<Episode>(episodeID);
            return episode && episode->audioFileName() && jobsSettled() && processingIdle(episodeID);
        },
        600000))
        << "Retry made no sound";
    const QString sound = app().mediaURL(*context().object<Episode>(episodeID), MediaKind::audio)->toLocalFile();
    EXPECT_NEAR(TestSupport::ffprobeDuration(sound), TestSupport::ffprobeDuration(media), 0.1);
    EXPECT_EQ(TestSupport::mp3valProblems(sound), QStringList());
    settle();
    expectNoFailureLeft();
    QStringList beside = everythingIn(QFileInfo(sound).path());
    beside.removeAll(QStringLiteral("thumbnail.jpg"));
    QStringList expected{QFileInfo(sound).fileName(), QFileInfo(video).fileName()};
    expected.sort();
    EXPECT_EQ(beside, expected);
}

// Extract Audio Track chosen while the first run waits, cut short by a quit or a kill once the
// sound was made: the next start leaves nothing of the made sound in the episode's folder, the
// episode has no sound, and Extract Audio Track then makes it.
TEST_P(RoadCutShortEnding, ASoundMadeWhileTheFirstRunWaitedLeavesNothingAtTheNextStart)
{
    ASSERT_NO_FATAL_FAILURE(
        runUntilEnded(QStringLiteral("ExtractsTheSoundOfAVideoWhoseFirstRunWaitsUntilItIsEnded"), GetParam()));

    ASSERT_NO_FATAL_FAILURE(startOverTheRunsLibrary());
    const QString feeds = library.filePath(QStringLiteral("Feeds"));
    ASSERT_NO_FATAL_FAILURE(waitUntilSweptAway(feeds, QRegularExpression(QStringLiteral("/\\.extracting-"))));
    ASSERT_EQ(episodes().size(), 1U);
    Episode* episode = episodes().front();
    EXPECT_FALSE(episode->audioFileName().has_value());

    ASSERT_NO_FATAL_FAILURE(chooseFromRowMenu(*mainWindow(), episode->id(), QStringLiteral("Extract Audio Track")));
    ASSERT_TRUE(runUntil([&] {
        return episode->audioFileName() && !app().isExtractingAudio(episode->id()) && processingIdle(episode->id());
    })) << "the sound was never stored";
    const QString sound = app().mediaURL(*episode, MediaKind::audio)->toLocalFile();
    const QString video = app().mediaURL(*episode, MediaKind::video)->toLocalFile();
    EXPECT_NEAR(TestSupport::ffprobeDuration(sound), TestSupport::ffprobeDuration(video), 0.1);
    QStringList inFolder = QDir(QFileInfo(sound).path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    inFolder.removeAll(QStringLiteral("thumbnail.jpg"));
    inFolder.sort();
    QStringList expected{QFileInfo(sound).fileName(), QFileInfo(video).fileName()};
    expected.sort();
    EXPECT_EQ(inFolder, expected);
}

// ⋮ ▸ Download Video Version of an episode the library holds as sound, cut short: the next start
// tells it on its row with Retry, though the feed holds the episode, and Retry brings the video.
TEST_P(RoadCutShortEnding, AVideoVersionCutShortIsToldAtTheNextStartAndRetried)
{
    ASSERT_NO_FATAL_FAILURE(runUntilEnded(QStringLiteral("AddsAVideoVersionUntilItIsEnded"), GetParam()));
    ASSERT_NO_FATAL_FAILURE(startOverTheRunsLibrary());
    ASSERT_EQ(episodes().size(), 1);
    const QUuid episodeID = episodes().front()->id();
    EXPECT_FALSE(episodes().front()->videoFileName().has_value());
    const QString folder = storage.episodeDirectory(*episodes().front()->feed(), episodeID);
    ASSERT_NO_FATAL_FAILURE(waitUntilSweptAway(folder, QRegularExpression(QStringLiteral("\\.mkv"))));

    ASSERT_NO_FATAL_FAILURE(
        retryTheCutShortDownload(QStringLiteral("Night Ferry"), ImportFixture::smallMkv(), QStringLiteral("mkv")));
    ASSERT_TRUE(runUntil([&] {
        const Episode* episode = app().context().object<Episode>(episodeID);
        return episode && episode->videoFileName() && jobsSettled();
    }));
    expectNoFailureLeft();
}

// Ctrl+I ▸ a 35-minute M4A, cut short while it converts: the next start removes what the import
// left and tells the file as not imported, on a row with Retry. Retry imports the file from where
// it was chosen; a file gone from there is told so on the row.
TEST_P(RoadCutShortEnding, AnImportCutShortIsToldAtTheNextStartAndRetriedFromItsFile)
{
    const QString recording = report(QStringLiteral("Evening Lecture.m4a"));
    QString lecture;
    ASSERT_NO_FATAL_FAILURE(lecture = lectureM4a());
    ASSERT_TRUE(QFile::copy(lecture, recording));
    ASSERT_NO_FATAL_FAILURE(
        runUntilEnded(QStringLiteral("ImportsALongRecordingUntilItIsEnded"), GetParam(), recording));
    ASSERT_NO_FATAL_FAILURE(startOverTheRunsLibrary());
    ASSERT_NO_FATAL_FAILURE(waitUntilSweptAway(library.filePath(QStringLiteral("Feeds")),
                                               QRegularExpression(QStringLiteral("\\.(m4a|mp3)$"))));
    EXPECT_TRUE(episodes().empty());

    DownloadsWindow* downloads = nullptr;
    DownloadJobPtr job;
    int row = -1;
    ASSERT_NO_FATAL_FAILURE(
        openTheFailedRow(QStringLiteral("Evening Lecture"),
                         QStringLiteral("Wavelore ended before this file was imported. Retry to import it again."),
                         downloads, job, row));

    // Moved away since: the row says where the file was, and stays.
    const QString movedAway = report(QStringLiteral("moved.m4a"));
    ASSERT_TRUE(QFile::rename(recording, movedAway));
    downloads->model().retryJobAt(row);
    settle();
    row = failedRowFor(*downloads, QStringLiteral("Evening Lecture"), job);
    ASSERT_GE(row, 0) << "a file that is gone is not told";
    const QString gone = downloads->model().index(row).data(DownloadsModel::FailureRole).toString();
    EXPECT_TRUE(gone.contains(QStringLiteral("“Evening Lecture.m4a” is no longer in")) &&
                gone.contains(QDir::toNativeSeparators(reports.path())))
        << gone.toStdString();
    EXPECT_TRUE(episodes().empty());

    // Back in its place (a short take of it here, so the road stays short): Retry imports it.
    ASSERT_TRUE(QFile::remove(movedAway));
    ASSERT_TRUE(QFile::copy(ImportFixture::sineM4a(), recording));
    downloads->model().retryJobAt(row);
    ASSERT_TRUE(runUntil([&] { return episodes().size() == 1 && app().pendingImports() == 0; }));
    EXPECT_EQ(episodes().front()->title(), QStringLiteral("Evening Lecture"));
    EXPECT_TRUE(episodes().front()->audioFileName().has_value());
    ASSERT_TRUE(runUntil([&] { return failedRowFor(*downloads, QStringLiteral("Evening Lecture"), job) < 0; }))
        << "still told after the import";
}

// When, in the start after a kill, the person chooses Retry on the red row of a video version
// that the kill cut short: while the start's removal of what the killed run left still waits for
// the work pool (busy, as on a loaded machine), after it, or just before the first sync pass and
// sponsor refresh, which then run beside the retried download; or the person chooses Process
// Again on the episode while its retried video downloads.
enum class RetryMoment { whileTheStartsRemovalWaits, afterTheStartsRemoval, beforeTheFirstSync, whileProcessedAgain };

// What becomes of the downloader that the kill left running: killed after the program, as the
// other roads leave it; running on through the next start; or coming to its end while the retried
// download runs.
enum class OrphanFate { killed, runsOn, endsWhileTheRetryRuns };
// The retried download held until the moment has passed, or let through at once.
enum class RetryLength { held, quick };
// The wall clock at the next start: as it was, or set forward by more than the delay before a
// pasted video's episode goes into the feed (its release and a segment refresh come due at once).
enum class StartClock { asBefore, setForward };
// Where the person chooses Retry: on the red row in the feed's list, or on its row in Downloads &
// Processing; or by right-click ▸ Retry on either, made twice at the same spot, each time as soon as
// the window has taken the gesture before (whether it has drawn the change or not).
enum class RetryFrom { feedList, downloads, feedListMenuTwice, downloadsMenuTwice };

// The wall clock set forward, as a person or a time server sets it; the program's waits last as
// long as on the system's clock.
class ClockSetForward : public Platform::Clock {
public:
    explicit ClockSetForward(std::chrono::minutes ahead) : m_ahead(ahead) {}
    QDateTime now() const override { return m_system.now().addSecs(qint64(m_ahead.count()) * 60); }
    QCoro::Task<> sleep(std::chrono::milliseconds duration, Platform::CancellationToken token) override
    {
        return m_system.sleep(duration, std::move(token));
    }

private:
    Platform::SystemClock m_system;
    std::chrono::minutes m_ahead;
};

class RoadCutShortRetryAfterAKill : public RoadCutShort {
protected:
    // A helper run that adds a video version to a pasted video's sound, killed while the video
    // downloads, then the next start over its library: the episode, and its video version's one
    // red row.
    void startAfterAKilledVideoVersion(QUuid& episodeID, QUuid& cutShort)
    {
        ASSERT_NO_FATAL_FAILURE(runUntilEnded(QStringLiteral("AddsAVideoVersionUntilItIsEnded"), Ending::kill));
        ASSERT_NO_FATAL_FAILURE(startOverTheRunsLibrary());
        ASSERT_EQ(episodes().size(), 1U);
        ASSERT_NE(episodes().front()->feed(), nullptr);
        episodeID = episodes().front()->id();
        const QList<DownloadJobPtr> told = videoVersionJobs(app(), episodeID);
        ASSERT_EQ(told.size(), 1) << "the video version is not told";
        cutShort = told.front()->id();
    }

    // A pasted video's sound, ⋮ ▸ Download Video Version, and Ctrl+I ▸ a 35-minute M4A, then a kill
    // while both run; the M4A is moved out of its folder. At the next start the video version's red row
    // is retried: the retried download keeps its work folder and its row while it runs, whatever the
    // start does meanwhile, and ends with the video in the episode's folder and in the store.
    void retryTheVideoVersionAfterAKill(RetryMoment moment, OrphanFate orphan, RetryLength length,
                                        StartClock startClock = StartClock::asBefore,
                                        RetryFrom from = RetryFrom::feedList)
    {
        const QString recording = report(QStringLiteral("Evening Lecture.m4a"));
        QString lecture;
        ASSERT_NO_FATAL_FAILURE(lecture = lectureM4a());
        ASSERT_TRUE(QFile::copy(lecture, recording));
        ASSERT_NO_FATAL_FAILURE(runUntilEnded(QStringLiteral("AddsAVideoVersionWhileARecordingIsImportedUntilItIsEnded"),
                                              Ending::kill, recording, orphan != OrphanFate::killed));
        ASSERT_TRUE(QFile::rename(recording, report(QStringLiteral("moved away.m4a"))));

        // The work pool held busy from before the start, as on a loaded machine, until let go.
        auto busy = std::make_shared<QSemaphore>();
        const int threads = Platform::workPool().maxThreadCount();
        bool poolHeld = false;
        const auto letThePoolGo = [&] {
            if (std::exchange(poolHeld, false)) {
                busy->release(threads);
            }
        };
        const auto letGoAtTheEnd = qScopeGuard(letThePoolGo);
        std::function<void()> beforeStarting;
        if (moment == RetryMoment::whileTheStartsRemovalWaits) {
            beforeStarting = [&] {
                Platform::workPool().waitForDone();
                poolHeld = true;
                for (int i = 0; i < threads; ++i) {
                    Platform::workPool().start([busy] { busy->acquire(); });
                }
            };
        }
        if (startClock == StartClock::setForward) {
            // 195 minutes on: the episode is due in its feed, and the segment database, asked
            // again, names a read in the sound.
            programClock = &clockSetForward;
            segmentAnswer = RoadFixture::databaseAnswer({{"read", "sponsor", 1, 2}});
            answerSegmentLookups();
        }
        ASSERT_NO_FATAL_FAILURE(startOverTheRunsLibrary(beforeStarting));

        ASSERT_EQ(episodes().size(), 1U);
        const QUuid episodeID = episodes().front()->id();
        PodcastFeed* feed = episodes().front()->feed();
        ASSERT_NE(feed, nullptr);
        const QString folder = storage.episodeDirectory(*feed, episodeID);
        DownloadJobPtr cutShort;
        for (const DownloadJobPtr& listed : app().downloads().downloadQueue().jobs()) {
            if (listed->episodeID() == episodeID) {
                cutShort = listed;
            }
        }
        ASSERT_NE(cutShort, nullptr) << "the video version is not told";

        // The feed selected, its red row ▸ Retry.
        app().setSelectedFeedID(feed->id());
        settle();
        EpisodeListView& list = mainWindow()->feedDetail().episodeList();
        int row = -1;
        ASSERT_TRUE(runUntil([&] {
            row = -1;
            for (int at = 0; at < list.model().pendingCount(); ++at) {
                if (list.model().index(at).data(EpisodeListModel::IDRole).toUuid() == cutShort->id()) {
                    row = at;
                }
            }
            return row >= 0;
        })) << "no red row for the video version";
        ASSERT_TRUE(list.model().canRetryPendingRow(row));
        const QString retryPid = report(QStringLiteral("retry.pid"));
        const QString gate = report(QStringLiteral("let the video through"));
        QJsonObject videoRun = gatedVideoDownload(gate, retryPid);
        if (length == RetryLength::quick) {
            videoRun.remove(QStringLiteral("download_gate"));
        }
        setScenario(videoMetadata(QStringLiteral("Night Ferry")), {}, {},
                    QJsonObject{{QStringLiteral("when"), QJsonArray{videoRun}}});
        switch (from) {
        case RetryFrom::downloads:
        case RetryFrom::downloadsMenuTwice: {
            DownloadsWindow* downloads = openDownloads();
            ASSERT_NE(downloads, nullptr);
            int listed = -1;
            ASSERT_TRUE(runUntil([&] { return (listed = rowOfJob(*downloads, cutShort->id())) >= 0; }))
                << "Downloads & Processing does not list the video version";
            if (from == RetryFrom::downloads) {
                downloads->model().retryJobAt(listed);
            } else {
                ASSERT_NO_FATAL_FAILURE(rightClickFirstItem(downloads->list(), downloads->model().index(listed), 2, Repeat::oneAfterTheOther));
            }
            break;
        }
        case RetryFrom::feedList:
            list.model().retryPendingRow(row);
            break;
        case RetryFrom::feedListMenuTwice:
            ASSERT_NO_FATAL_FAILURE(rightClickFirstItem(list.list(), list.model().index(row), 2, Repeat::oneAfterTheOther));
            break;
        }

        // The retried download runs: its row, and its work folder with the start of the video.
        DownloadJobPtr retried;
        const auto workFolderHoldsTheVideo = [&] {
            const QStringList files = everythingIn(folder).filter(QRegularExpression(QStringLiteral("(^|/)\\.[0-9A-F-]{36}\\.download/.*\\.mkv$")));
            return !files.isEmpty();
        };
        const auto retriedRunsOn = [&] {
            DownloadJobPtr running;
            for (const DownloadJobPtr& listed : app().downloads().downloadQueue().jobs()) {
                if (listed->episodeID() == episodeID && listed->isActive()) {
                    running = listed;
                }
            }
            if (running) {
                retried = running;
            }
            return running != nullptr;
        };
        ASSERT_TRUE(retriedRunsOn()) << "the retry did not list a new attempt";
        if (length == RetryLength::held) {
            ASSERT_TRUE(runUntil([&] { return QFileInfo::exists(retryPid) && workFolderHoldsTheVideo(); }))
                << "the retried download has not begun: " << everythingIn(folder).join(u' ').toStdString();
            ASSERT_TRUE(retriedRunsOn()) << "the retried download is not listed";
        }

        // What the start does meanwhile.
        switch (moment) {
        case RetryMoment::whileTheStartsRemovalWaits:
            letThePoolGo();
            Platform::workPool().waitForDone();
            break;
        case RetryMoment::afterTheStartsRemoval:
            break;
        case RetryMoment::beforeTheFirstSync: {
            int passes = 0;
            QObject scope;
            QObject::connect(&app(), &AppController::isSyncingChanged, &scope, [&] {
                passes += app().isSyncing() ? 0 : 1;
            });
            // The start's sponsor refresh comes due; the automatic sync waits while a download runs,
            // so the person syncs from the feed pane.
            clock.advance(AppController::kFirstSyncDelay);
            auto& sync = mainWindow()->feedDetail().syncButton();
            ASSERT_TRUE(runUntil([&] { return sync.isEnabled(); }));
            sync.click();
            ASSERT_TRUE(runUntil([&] {
                return passes > 0 && !program->processor().isRefreshingSponsorSegments();
            })) << "no sync pass ran";
            break;
        }
        case RetryMoment::whileProcessedAgain:
            ASSERT_NO_FATAL_FAILURE(chooseFromRowMenu(*mainWindow(), episodeID, QStringLiteral("Process Again")));
            ASSERT_TRUE(runUntil([&] { return processingIdle(episodeID); })) << "the episode's processing never ended";
            break;
        }
        if (orphan == OrphanFate::endsWhileTheRetryRuns) {
            // The killed run's downloader comes to its own end and leaves the library.
            TestSupport::writeFile(report(QStringLiteral("never")), "now");
            for (const qint64 left : orphans) {
                ASSERT_TRUE(runUntil([&] { return !processRuns(left); })) << "the killed run's downloader runs on";
            }
        }
        settle();
        if (length == RetryLength::held) {
            EXPECT_TRUE(retriedRunsOn()) << "the retried download left the list while it ran";
            EXPECT_TRUE(workFolderHoldsTheVideo()) << "its work folder went while it ran: "
                                                   << everythingIn(folder).join(u' ').toStdString();
        }

        TestSupport::writeFile(gate, "now");
        ASSERT_TRUE(runUntil([&] {
            const Episode* episode = app().context().object<Episode>(episodeID);
            return (episode && episode->videoFileName() && jobsSettled()) ||
                   (retried && retried->phase().kind == DownloadJob::Phase::Kind::failed);
        })) << "the retry ended with neither its video nor a failed row";
        ASSERT_NE(retried, nullptr);
        EXPECT_EQ(retried->phase().kind, DownloadJob::Phase::Kind::done)
            << retried->phase().message.value_or(QString()).toStdString();
        const Episode* episode = app().context().object<Episode>(episodeID);
        ASSERT_NE(episode, nullptr);
        ASSERT_TRUE(episode->videoFileName().has_value());
        EXPECT_TRUE(QFileInfo(QDir(folder).filePath(*episode->videoFileName())).isFile());
        for (const DownloadJobPtr& listed : app().downloads().downloadQueue().jobs()) {
            EXPECT_FALSE(listed->episodeID() == episodeID && listed->phase().kind == DownloadJob::Phase::Kind::failed)
                << "the video version is still told as failed";
        }
        if (startClock == StartClock::setForward) {
            EXPECT_FALSE(episode->isHiddenFromRSS()) << "the episode's release did not come at the start";
            EXPECT_TRUE(runUntil([&] { return program->processor().hasKeptOriginal(*episode); }))
                << "the segments found at the start did not cut the sound";
        }
    }

    ClockSetForward clockSetForward{std::chrono::minutes(195)};
};

class RoadCutShortRetry : public RoadCutShortRetryAfterAKill, public testing::WithParamInterface<RetryMoment> {};

INSTANTIATE_TEST_SUITE_P(AtTheStart, RoadCutShortRetry,
                         testing::Values(RetryMoment::whileTheStartsRemovalWaits, RetryMoment::afterTheStartsRemoval,
                                         RetryMoment::beforeTheFirstSync),
                         [](const testing::TestParamInfo<RetryMoment>& info) {
                             switch (info.param) {
                             case RetryMoment::whileTheStartsRemovalWaits:
                                 return std::string("WhileTheStartsRemovalWaits");
                             case RetryMoment::afterTheStartsRemoval:
                                 return std::string("AfterTheStartsRemoval");
                             case RetryMoment::beforeTheFirstSync:
                                 return std::string("BeforeTheFirstSync");
                             case RetryMoment::whileProcessedAgain:
                                 return std::string("WhileProcessedAgain");
                             }
                             return std::string();
                         });

TEST_P(RoadCutShortRetry, AVideoVersionRetriedAsTheProgramStartsAfterAKillEndsWithItsVideo)
{
    retryTheVideoVersionAfterAKill(GetParam(), OrphanFate::killed, RetryLength::held);
}

// The same with the killed run's downloader left as a crash leaves it, and the retried download
// held or let through at once.
class RoadCutShortRetryBesideTheOrphan
    : public RoadCutShortRetryAfterAKill,
      public testing::WithParamInterface<std::tuple<RetryMoment, OrphanFate, RetryLength>> {};

std::string retryCaseName(const testing::TestParamInfo<std::tuple<RetryMoment, OrphanFate, RetryLength>>& info)
{
    static const std::array<const char*, 4> moments{"WhileTheStartsRemovalWaits", "AfterTheStartsRemoval",
                                                    "BeforeTheFirstSync", "WhileProcessedAgain"};
    static const std::array<const char*, 3> fates{"Killed", "RunsOn", "EndsWhileTheRetryRuns"};
    static const std::array<const char*, 2> lengths{"Held", "Quick"};
    return std::string(moments.at(size_t(std::get<0>(info.param)))) + fates.at(size_t(std::get<1>(info.param))) +
           lengths.at(size_t(std::get<2>(info.param)));
}

INSTANTIATE_TEST_SUITE_P(
    AtTheStart, RoadCutShortRetryBesideTheOrphan,
    testing::Combine(testing::Values(RetryMoment::whileTheStartsRemovalWaits, RetryMoment::afterTheStartsRemoval,
                                     RetryMoment::beforeTheFirstSync),
                     testing::Values(OrphanFate::runsOn, OrphanFate::endsWhileTheRetryRuns),
                     testing::Values(RetryLength::held, RetryLength::quick)),
    retryCaseName);

TEST_P(RoadCutShortRetryBesideTheOrphan, AVideoVersionRetriedAsTheProgramStartsAfterAKillEndsWithItsVideo)
{
    const auto [moment, orphan, length] = GetParam();
    retryTheVideoVersionAfterAKill(moment, orphan, length);
}

// The same with the clock set forward before the next start, past the delay before the pasted
// video's episode goes into its feed: its release, and the refresh of its segments that comes
// with it, cut the sound at the start while the retried download runs (also while the person has
// the episode processed again).
class RoadCutShortRetryWithTheClockSetForward
    : public RoadCutShortRetryAfterAKill,
      public testing::WithParamInterface<std::tuple<RetryMoment, RetryLength>> {};

INSTANTIATE_TEST_SUITE_P(
    AtTheStart, RoadCutShortRetryWithTheClockSetForward,
    testing::Combine(testing::Values(RetryMoment::whileTheStartsRemovalWaits, RetryMoment::afterTheStartsRemoval,
                                     RetryMoment::beforeTheFirstSync, RetryMoment::whileProcessedAgain),
                     testing::Values(RetryLength::held, RetryLength::quick)),
    [](const testing::TestParamInfo<std::tuple<RetryMoment, RetryLength>>& info) {
        return retryCaseName({{std::get<0>(info.param), OrphanFate::killed, std::get<1>(info.param)}, info.index});
    });

TEST_P(RoadCutShortRetryWithTheClockSetForward, AVideoVersionRetriedAsTheProgramStartsAfterAKillEndsWithItsVideo)
{
    const auto [moment, length] = GetParam();
    retryTheVideoVersionAfterAKill(moment, OrphanFate::killed, length, StartClock::setForward);
}

// The same Retry chosen in Downloads & Processing, just before the first sync pass.
TEST_F(RoadCutShortRetryAfterAKill, AVideoVersionRetriedInDownloadsWithTheClockSetForwardEndsWithItsVideo)
{
    retryTheVideoVersionAfterAKill(RetryMoment::beforeTheFirstSync, OrphanFate::killed, RetryLength::held,
                                   StartClock::setForward, RetryFrom::downloads);
}

// The person's right-click ▸ Retry on the red row, made twice in a row at the same spot while the
// start's removal waits, in the feed's list or in Downloads & Processing. Here the moved-away
// recording's red row stands below the video version's, so the second lands on that row once the
// new attempt has been listed after it; the attempt runs on to its video.
class RoadCutShortRetryMadeTwice : public RoadCutShortRetryAfterAKill, public testing::WithParamInterface<RetryFrom> {};

INSTANTIATE_TEST_SUITE_P(AtTheStart, RoadCutShortRetryMadeTwice,
                         testing::Values(RetryFrom::feedListMenuTwice, RetryFrom::downloadsMenuTwice),
                         [](const testing::TestParamInfo<RetryFrom>& info) {
                             return std::string(info.param == RetryFrom::feedListMenuTwice ? "InTheFeedsList"
                                                                                           : "InDownloads");
                         });

TEST_P(RoadCutShortRetryMadeTwice, AVideoVersionRetriedTwiceAtOnceAsTheProgramStartsEndsWithItsVideo)
{
    retryTheVideoVersionAfterAKill(RetryMoment::whileTheStartsRemovalWaits, OrphanFate::killed, RetryLength::held,
                                   StartClock::asBefore, GetParam());
}

// A video version cut short by a kill, the one red row at the next start: right-click ▸ Retry made
// twice in a row on it, in the feed's list or in Downloads & Processing, each taken before the next
// or both queued while the window took neither. Taken one after the other, the second lands on the
// new attempt's row; the attempt runs on to its video instead of ending with no row, no work folder
// and no word.
class RoadCutShortOneRetryMadeTwice : public RoadCutShortRetryAfterAKill,
                                      public testing::WithParamInterface<std::tuple<RetryFrom, Repeat>> {};

INSTANTIATE_TEST_SUITE_P(AtTheStart, RoadCutShortOneRetryMadeTwice,
                         testing::Combine(testing::Values(RetryFrom::feedListMenuTwice, RetryFrom::downloadsMenuTwice),
                                          testing::Values(Repeat::oneAfterTheOther, Repeat::queuedAtOnce)),
                         [](const testing::TestParamInfo<std::tuple<RetryFrom, Repeat>>& info) {
                             return std::string(std::get<0>(info.param) == RetryFrom::feedListMenuTwice
                                                    ? "InTheFeedsList"
                                                    : "InDownloads") +
                                    (std::get<1>(info.param) == Repeat::oneAfterTheOther ? "OneAfterTheOther"
                                                                                        : "QueuedAtOnce");
                         });

TEST_P(RoadCutShortOneRetryMadeTwice, AVideoVersionRetriedTwiceAtOnceRunsOnToItsVideo)
{
    const auto [from, repeat] = GetParam();
    ImportFixture::LogCapture log;
    QUuid episodeID;
    QUuid cutShort;
    ASSERT_NO_FATAL_FAILURE(startAfterAKilledVideoVersion(episodeID, cutShort));
    PodcastFeed* feed = episodes().front()->feed();
    const QString folder = storage.episodeDirectory(*feed, episodeID);

    const QString gate = report(QStringLiteral("let the video through"));
    setScenario(videoMetadata(QStringLiteral("Night Ferry")), {}, {},
                QJsonObject{{QStringLiteral("when"), QJsonArray{gatedVideoDownload(gate)}}});
    if (from == RetryFrom::feedListMenuTwice) {
        app().setSelectedFeedID(feed->id());
        settle();
        EpisodeListView& list = mainWindow()->feedDetail().episodeList();
        int row = -1;
        ASSERT_TRUE(runUntil([&] {
            return list.model().pendingCount() == 1 &&
                   list.model().index(row = 0).data(EpisodeListModel::IDRole).toUuid() == cutShort;
        })) << "no red row for the video version";
        ASSERT_NO_FATAL_FAILURE(rightClickFirstItem(list.list(), list.model().index(row), 2, repeat));
    } else {
        DownloadsWindow* downloads = openDownloads();
        ASSERT_NE(downloads, nullptr);
        int row = -1;
        ASSERT_TRUE(runUntil([&] { return (row = rowOfJob(*downloads, cutShort)) >= 0; }))
            << "Downloads & Processing does not list the video version";
        ASSERT_NO_FATAL_FAILURE(rightClickFirstItem(downloads->list(), downloads->model().index(row), 2, repeat));
    }

    settle();
    const auto attemptRuns = [&] {
        const QList<DownloadJobPtr> listed = videoVersionJobs(app(), episodeID);
        return listed.size() == 1 && listed.front()->id() != cutShort && listed.front()->isActive();
    };
    if (!attemptRuns()) {
        // What the person then finds, once the program has done with it.
        runUntil([&] { return jobsSettled(); });
        TestSupport::await(app().feedWritesFinished());
    }
    ASSERT_TRUE(attemptRuns())
        << "no attempt runs after the Retry. Rows in the feed's list: "
        << mainWindow()->feedDetail().episodeList().model().pendingCount()
        << "; jobs listed: " << app().downloads().downloadQueue().jobs().size()
        << "; the episode's folder: " << everythingIn(folder).join(u' ').toStdString() << "; its video: "
        << app().context().object<Episode>(episodeID)->videoFileName().value_or(QStringLiteral("none")).toStdString()
        << "; Failed Downloads.json: "
        << QJsonDocument::fromJson(TestSupport::readFile(app().failedDownloadsPath())).toJson(QJsonDocument::Compact).toStdString()
        << "; the log: " << ImportFixture::LogCapture::lines().join(QStringLiteral(" | ")).toStdString();
    TestSupport::writeFile(gate, "now");
    ASSERT_TRUE(runUntil([&] {
        const Episode* episode = app().context().object<Episode>(episodeID);
        return episode && episode->videoFileName() && jobsSettled();
    })) << "the retry ended without its video";
    expectNoFailureLeft();
}

// How the person cancels a download under way: right-click ▸ Cancel on its row in the feed's list
// or in Downloads & Processing, or the Delete key on its row there (pressed twice before the window
// took either).
enum class CancelBy { feedListMenu, downloadsMenu, downloadsDeleteKey };

class RoadCutShortRetryCancelled : public RoadCutShortRetryAfterAKill, public testing::WithParamInterface<CancelBy> {};

std::string cancelName(const testing::TestParamInfo<CancelBy>& info)
{
    const std::array<const char*, 3> names{"FromTheFeedsListMenu", "FromTheDownloadsMenu", "ByTheDeleteKeyInDownloads"};
    return names.at(std::size_t(info.param));
}

INSTANTIATE_TEST_SUITE_P(AtTheStart, RoadCutShortRetryCancelled,
                         testing::Values(CancelBy::feedListMenu, CancelBy::downloadsMenu, CancelBy::downloadsDeleteKey),
                         cancelName);

// A cut-short video version retried at the next start, its new attempt cancelled while it runs:
// the log names the attempt once, by its job's id in upper case as every id in the log, with its
// title and what it was doing.
TEST_P(RoadCutShortRetryCancelled, TheCancelledAttemptIsLoggedOnceByItsUpperCaseJobID)
{
    ImportFixture::LogCapture log;
    QUuid episodeID;
    QUuid cutShort;
    ASSERT_NO_FATAL_FAILURE(startAfterAKilledVideoVersion(episodeID, cutShort));
    PodcastFeed* feed = episodes().front()->feed();
    setScenario(
        videoMetadata(QStringLiteral("Night Ferry")), {}, {},
        QJsonObject{{QStringLiteral("when"), QJsonArray{gatedVideoDownload(report(QStringLiteral("never")),
                                                                           report(QStringLiteral("video.pid")))}}});
    app().setSelectedFeedID(feed->id());
    settle();
    EpisodeListView& list = mainWindow()->feedDetail().episodeList();
    ASSERT_TRUE(runUntil([&] {
        return list.model().pendingCount() == 1 &&
               list.model().index(0).data(EpisodeListModel::IDRole).toUuid() == cutShort;
    })) << "no red row for the video version";
    list.model().retryPendingRow(0);
    DownloadJobPtr attempt;
    ASSERT_TRUE(runUntil([&] {
        const QList<DownloadJobPtr> listed = videoVersionJobs(app(), episodeID);
        attempt = listed.size() == 1 && listed.front()->id() != cutShort ? listed.front() : nullptr;
        return attempt && QFileInfo::exists(report(QStringLiteral("video.pid"))) &&
               attempt->phase().kind == DownloadJob::Phase::Kind::downloading && list.model().pendingCount() == 1 &&
               list.model().index(0).data(EpisodeListModel::IDRole).toUuid() == attempt->id();
    })) << "the retried download does not run";

    switch (GetParam()) {
    case CancelBy::feedListMenu:
        ASSERT_NO_FATAL_FAILURE(chooseFromContextMenu(list.list(), list.model().index(0), QStringLiteral("Cancel")));
        break;
    case CancelBy::downloadsMenu:
    case CancelBy::downloadsDeleteKey: {
        DownloadsWindow* downloads = openDownloads();
        ASSERT_NE(downloads, nullptr);
        int row = -1;
        ASSERT_TRUE(runUntil([&] { return (row = rowOfJob(*downloads, attempt->id())) >= 0; }))
            << "Downloads & Processing does not list the retried download";
        if (GetParam() == CancelBy::downloadsMenu) {
            ASSERT_NO_FATAL_FAILURE(
                chooseFromContextMenu(downloads->list(), downloads->model().index(row), QStringLiteral("Cancel")));
        } else {
            downloads->list().setFocus();
            downloads->list().setCurrentIndex(downloads->model().index(row));
            for (int i = 0; i < 2; ++i) {
                for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
                    QCoreApplication::postEvent(&downloads->list(),
                                                new QKeyEvent(type, Qt::Key_Delete, Qt::NoModifier));
                }
            }
        }
        break;
    }
    }

    ASSERT_TRUE(runUntil([&] { return jobsSettled() && videoVersionJobs(app(), episodeID).isEmpty(); }))
        << "the retried download was not cancelled; jobs listed: " << app().downloads().downloadQueue().jobs().size()
        << "; the log: " << ImportFixture::LogCapture::lines().join(QStringLiteral(" | ")).toStdString();
    const QString id = attempt->id().toString(QUuid::WithoutBraces);
    const QStringList lines = ImportFixture::LogCapture::lines().filter(id, Qt::CaseInsensitive);
    ASSERT_EQ(lines.size(), 1) << ImportFixture::LogCapture::lines().join(u'\n').toStdString();
    EXPECT_TRUE(lines.front().contains(id.toUpper())) << lines.front().toStdString();
    EXPECT_TRUE(lines.front().contains(QStringLiteral("Wavelore download cancelled for Night Ferry (job ")))
        << lines.front().toStdString();
    EXPECT_TRUE(lines.front().contains(QStringLiteral(") while downloading ("))) << lines.front().toStdString();
}

// Two videos of a channel the library did not know, pasted one after the other with no feed
// picked (the first paste made the channel's feed), both cut short by a quit or a kill: the next
// start takes the empty feed away with its subscription, folder and served document, as it does
// for one such paste, and both are told on rows of their own. Dismissing both leaves nothing.
TEST_P(RoadCutShortEnding, TwoFirstDownloadsCutShortTakeTheFeedTheirPastesMadeWithThem)
{
    ASSERT_NO_FATAL_FAILURE(runUntilEnded(QStringLiteral("PastesTwoVideosOfANewChannelUntilItIsEnded"), GetParam()));
    ASSERT_NO_FATAL_FAILURE(startOverTheRunsLibrary());
    EXPECT_EQ(feedTitled(QStringLiteral("Test Channel")), nullptr) << "the feed the pastes made stays";
    EXPECT_TRUE(app().context().fetch<ChannelSubscription>().empty());
    TestSupport::await(app().feedWritesFinished());
    EXPECT_TRUE(runUntil([&] {
        return everythingIn(library.filePath(QStringLiteral("Feeds"))).isEmpty() &&
               QDir(library.path()).entryList({QStringLiteral("*.xml")}, QDir::Files).isEmpty();
    })) << everythingIn(library.path()).join(u' ').toStdString();

    DownloadsWindow* downloads = openDownloads();
    ASSERT_NE(downloads, nullptr);
    const QList<DownloadJobPtr> told = app().downloads().downloadQueue().jobs();
    ASSERT_EQ(told.size(), 2);
    for (const DownloadJobPtr& job : told) {
        EXPECT_EQ(job->phase().kind, DownloadJob::Phase::Kind::failed);
        const int row = rowOfJob(*downloads, job->id());
        ASSERT_GE(row, 0);
        downloads->model().cancelJobAt(row);
        settle();
    }
    EXPECT_TRUE(app().downloads().downloadQueue().jobs().isEmpty());
    TestSupport::await(app().feedWritesFinished());
    restart();
    EXPECT_TRUE(app().context().fetch<PodcastFeed>().empty());
    EXPECT_TRUE(app().context().fetch<ChannelSubscription>().empty());
    EXPECT_TRUE(app().downloads().downloadQueue().jobs().isEmpty());
}

// A video version cut short, then at the next start ⋮ ▸ Download Video Version again instead of
// the row's Retry: the new attempt takes the red row's place, and once the video has arrived no
// row of the video version is left in the feed's list.
TEST_F(RoadCutShort, DownloadingAVideoVersionAgainReplacesItsCutShortRowWhichGoesWithTheVideo)
{
    ASSERT_NO_FATAL_FAILURE(runUntilEnded(QStringLiteral("AddsAVideoVersionUntilItIsEnded"), Ending::kill));
    ASSERT_NO_FATAL_FAILURE(startOverTheRunsLibrary());
    ASSERT_EQ(episodes().size(), 1U);
    const QUuid episodeID = episodes().front()->id();
    const QUuid feedID = episodes().front()->feed()->id();
    const QList<DownloadJobPtr> cutShort = videoVersionJobs(app(), episodeID);
    ASSERT_EQ(cutShort.size(), 1);
    ASSERT_EQ(cutShort.front()->phase().kind, DownloadJob::Phase::Kind::failed);

    const QString gate = report(QStringLiteral("let the video through"));
    const QJsonObject videoRun = gatedVideoDownload(gate);
    setScenario(videoMetadata(QStringLiteral("Night Ferry")), {}, {},
                QJsonObject{{QStringLiteral("when"), QJsonArray{videoRun}}});
    app().setSelectedFeedID(feedID);
    settle();
    ASSERT_NO_FATAL_FAILURE(chooseFromRowMenu(*mainWindow(), episodeID, QStringLiteral("Download Video Version")));

    // The feed's list: one row for the video version, the new attempt's.
    EpisodeListView& list = mainWindow()->feedDetail().episodeList();
    const auto rowsOfTheVideoVersion = [&] {
        QList<QUuid> rows;
        for (int row = 0; row < list.model().pendingCount(); ++row) {
            const QUuid id = list.model().index(row).data(EpisodeListModel::IDRole).toUuid();
            for (const DownloadJobPtr& job : videoVersionJobs(app(), episodeID)) {
                if (job->id() == id) {
                    rows.append(id);
                }
            }
        }
        return rows;
    };
    settle();
    const QList<DownloadJobPtr> attempts = videoVersionJobs(app(), episodeID);
    ASSERT_EQ(attempts.size(), 1) << "the red row stays beside the new attempt";
    EXPECT_TRUE(attempts.front()->isActive());
    EXPECT_EQ(rowsOfTheVideoVersion(), QList<QUuid>{attempts.front()->id()});

    TestSupport::writeFile(gate, "now");
    ASSERT_TRUE(runUntil([&] {
        const Episode* episode = app().context().object<Episode>(episodeID);
        return episode && episode->videoFileName() && jobsSettled();
    }));
    settle();
    EXPECT_TRUE(rowsOfTheVideoVersion().isEmpty()) << "a row of the video version stays with the video";
    for (const DownloadJobPtr& job : videoVersionJobs(app(), episodeID)) {
        EXPECT_NE(job->phase().kind, DownloadJob::Phase::Kind::failed) << "still told as failed";
    }
}

// A video version cut short, and at the next start ⋮ ▸ Download Video Version again, cut short
// too: the start after that tells the video version on one row, and the library's record of
// failed downloads holds it once.
TEST_P(RoadCutShortEnding, AVideoVersionCutShortTwiceIsToldOnceAtTheNextStart)
{
    ASSERT_NO_FATAL_FAILURE(runUntilEnded(QStringLiteral("AddsAVideoVersionUntilItIsEnded"), GetParam()));
    ASSERT_NO_FATAL_FAILURE(runUntilEnded(QStringLiteral("AddsTheVideoVersionAgainOverTheLibraryLeftUntilItIsEnded"),
                                          GetParam(), runsLibrary()));
    const QJsonArray kept =
        QJsonDocument::fromJson(TestSupport::readFile(runsLibrary() + QStringLiteral("/Failed Downloads.json"))).array();
    int records = 0;
    for (const QJsonValue& record : kept) {
        records += record.toObject().contains(QStringLiteral("episodeID")) ? 1 : 0;
    }
    EXPECT_EQ(records, 1) << QJsonDocument(kept).toJson().toStdString();

    ASSERT_NO_FATAL_FAILURE(startOverTheRunsLibrary());
    ASSERT_EQ(episodes().size(), 1U);
    const QUuid episodeID = episodes().front()->id();
    const QList<DownloadJobPtr> told = videoVersionJobs(app(), episodeID);
    ASSERT_EQ(told.size(), 1) << "the video version is told more than once";
    EXPECT_EQ(told.front()->phase().message, DownloadJob::interruptedMessage());
}

// A pasted link with no feed picked makes a feed for the video's channel. A quit or a kill during
// its first download: the next start takes that feed away, as a failure of the download while the
// program runs does (the feed, its subscription, its folder and its served document), and tells
// the download on a row that names the feed, with Retry. Dismissing the row leaves nothing behind.
TEST_P(RoadCutShortEnding, AFirstDownloadCutShortTakesTheFeedItsPasteMadeWithIt)
{
    ASSERT_NO_FATAL_FAILURE(
        runUntilEnded(QStringLiteral("DownloadsAPastedVideoIntoTheFeedItsPasteMadeUntilItIsEnded"), GetParam()));
    ASSERT_NO_FATAL_FAILURE(startOverTheRunsLibrary());
    EXPECT_EQ(feedTitled(QStringLiteral("Test Channel")), nullptr) << "the feed the paste made stays";
    EXPECT_TRUE(app().context().fetch<ChannelSubscription>().empty());
    TestSupport::await(app().feedWritesFinished());
    ASSERT_TRUE(runUntil([&] {
        return everythingIn(library.filePath(QStringLiteral("Feeds"))).isEmpty() &&
               QDir(library.path()).entryList({QStringLiteral("*.xml")}, QDir::Files).isEmpty();
    })) << everythingIn(library.path()).join(u' ').toStdString();

    DownloadsWindow* downloads = nullptr;
    DownloadJobPtr job;
    int row = -1;
    ASSERT_NO_FATAL_FAILURE(
        openTheFailedRow(QStringLiteral("Harbour Lights"), DownloadJob::interruptedMessage(), downloads, job, row));
    const QString subtitle = downloads->model().index(row).data(DownloadsModel::SubtitleRole).toString();
    EXPECT_TRUE(subtitle.startsWith(QStringLiteral("Test Channel ·"))) << subtitle.toStdString();

    app().downloads().downloadQueue().cancelJob(job);
    TestSupport::await(app().feedWritesFinished());
    restart();
    EXPECT_TRUE(app().context().fetch<PodcastFeed>().empty());
    EXPECT_TRUE(app().context().fetch<ChannelSubscription>().empty());
    EXPECT_TRUE(app().downloads().downloadQueue().jobs().isEmpty());
}

// The same cut-short first download, tried again from its row: the link is pasted again, as it was,
// and its feed is made anew with the video in it (nothing of the first one is left to take it).
TEST_P(RoadCutShortEnding, ARetryOfAFirstDownloadCutShortMakesItsFeedAgainWithTheVideo)
{
    ASSERT_NO_FATAL_FAILURE(
        runUntilEnded(QStringLiteral("DownloadsAPastedVideoIntoTheFeedItsPasteMadeUntilItIsEnded"), GetParam()));
    ASSERT_NO_FATAL_FAILURE(startOverTheRunsLibrary());
    ASSERT_EQ(feedTitled(QStringLiteral("Test Channel")), nullptr) << "the feed the paste made stays";
    ASSERT_NO_FATAL_FAILURE(
        retryTheCutShortDownload(QStringLiteral("Harbour Lights"), ImportFixture::sineM4a(), QStringLiteral("m4a")));
    ASSERT_TRUE(runUntil([&] { return episodes().size() == 1 && jobsSettled(); }));
    const PodcastFeed* feed = feedTitled(QStringLiteral("Test Channel"));
    ASSERT_NE(feed, nullptr) << "no feed for the video's channel";
    EXPECT_EQ(episodes().front()->feed(), feed);
    EXPECT_EQ(episodes().front()->title(), QStringLiteral("Harbour Lights"));
    EXPECT_EQ(app().context().fetch<PodcastFeed>().size(), 1U);
    expectNoFailureLeft();
}

// A pasted video that waited behind another download when a quit or a kill came: at the next start
// its failed row, in the feed's list and in Downloads & Processing, is named by the link pasted, as
// its title was never read.
TEST_P(RoadCutShortEnding, ADownloadOnlyQueuedWhenTheProgramEndedIsToldByItsLink)
{
    const QString waiting = QStringLiteral("https://www.youtube.com/watch?v=bcdefghijkl");
    ASSERT_NO_FATAL_FAILURE(
        runUntilEnded(QStringLiteral("QueuesAPastedVideoBehindADownloadUntilItIsEnded"), GetParam(), waiting));
    ASSERT_NO_FATAL_FAILURE(startOverTheRunsLibrary());
    PodcastFeed* feed = feedTitled(QStringLiteral("Harbour Films"));
    ASSERT_NE(feed, nullptr);
    DownloadJobPtr job;
    for (const DownloadJobPtr& listed : app().downloads().downloadQueue().jobs()) {
        if (listed->sourceID() == QLatin1String("bcdefghijkl")) {
            job = listed;
        }
    }
    ASSERT_NE(job, nullptr) << "the queued download is not told";

    app().setSelectedFeedID(feed->id());
    settle();
    EpisodeListView& list = mainWindow()->feedDetail().episodeList();
    int row = -1;
    ASSERT_TRUE(runUntil([&] {
        for (int at = 0; at < list.model().rowCount(); ++at) {
            if (list.model().index(at).data(EpisodeListModel::IDRole).toUuid() == job->id()) {
                row = at;
            }
        }
        return row >= 0;
    }));
    const QModelIndex shown = list.model().index(row);
    EXPECT_TRUE(shown.data(EpisodeListModel::FailedRole).toBool());
    EXPECT_FALSE(shown.data(EpisodeListModel::RedactedRole).toBool()) << "drawn as a grey bar";
    EXPECT_EQ(shown.data(Qt::DisplayRole).toString(), waiting);
    list.list().grab();
    EXPECT_TRUE(list.linesAsDrawn(row).contains(waiting)) << list.linesAsDrawn(row).join(u'|').toStdString();

    DownloadsWindow* downloads = openDownloads();
    ASSERT_NE(downloads, nullptr);
    const int listed = rowOfJob(*downloads, job->id());
    ASSERT_GE(listed, 0);
    EXPECT_EQ(downloads->model().index(listed).data(Qt::DisplayRole).toString(), waiting);
}

// A download cancelled just before the person quits, while the library's files were slow to
// write: the next start does not bring it back as cut short.
TEST_F(RoadCutShort, ADownloadCancelledJustBeforeAQuitStaysGoneAtTheNextStart)
{
    ASSERT_NO_FATAL_FAILURE(runUntilEnded(QStringLiteral("CancelsAPastedVideoThenQuitsWhileWritesLag"), Ending::quit));
    EXPECT_FALSE(QFileInfo::exists(runsLibrary() + QStringLiteral("/Failed Downloads.json")))
        << TestSupport::readFile(runsLibrary() + QStringLiteral("/Failed Downloads.json")).toStdString();
    ASSERT_NO_FATAL_FAILURE(startOverTheRunsLibrary());
    for (const DownloadJobPtr& listed : app().downloads().downloadQueue().jobs()) {
        ADD_FAILURE() << "told again: " << listed->title().value_or(listed->sourceID()).toStdString() << ": "
                      << listed->phase().message.value_or(QString()).toStdString();
    }
}

// The person quits while a download's downloader takes a moment to end, and launches Wavelore
// again from the same session bus while the program is still ending: the launch waits for it,
// then starts on the library and takes the program's name, instead of ending at once.
TEST_F(RoadCutShort, ALaunchOnTheSameBusWhileTheProgramEndsWaitsForItAndStarts)
{
    TestSupport::PrivateSessionBus session;
    ASSERT_FALSE(session.address().isEmpty()) << "dbus-run-session did not start";
    HelperRun run;
    ASSERT_NO_FATAL_FAILURE(runOnTheBusUntilItSays(run,
                                                   QStringLiteral("QuitsOnTheSessionBusWhileItsDownloaderIsSlowToEnd"),
                                                   session.address(), QStringLiteral("ending")));

    // The launch: the real program, in a home of its own whose library is the ending program's,
    // on the same bus.
    const QString left = runsLibrary();
    QTemporaryDir home;
    QProcess later;
    ASSERT_NO_FATAL_FAILURE(launchProgramOnLibrary(later, home, left, session.address()));
    const QString waiting = LibraryLock::waitingText(home.filePath(QStringLiteral("data/Wavelore")));
    const QString said = TestSupport::saidUntil(later, waiting);
    ASSERT_EQ(later.state(), QProcess::Running)
        << "the launch ended with status " << later.exitCode() << ", saying: " << said.toStdString();

    // The ending program goes; the launch takes the library and the name, and runs.
    TestSupport::writeFile(report(QStringLiteral("go on")), "now");
    ranToItsQuit(run);
    expectOneLaunchTakesOver({&later}, session.address(), left);
}

// Launches from 0.1 s before the click on Quit to 0.2 s after it, one at each offset (ms; before
// it when negative); a double click on a launcher is two.
class RoadCutShortLaunchRace : public RoadCutShort, public testing::WithParamInterface<std::vector<int>> {};

INSTANTIATE_TEST_SUITE_P(AroundTheQuit, RoadCutShortLaunchRace,
                         testing::Values(std::vector{-100}, std::vector{0}, std::vector{100}, std::vector{200},
                                         std::vector{50, 100}),
                         [](const testing::TestParamInfo<std::vector<int>>& info) {
                             std::string name = info.param.front() < 0 ? "Before" : "After";
                             for (size_t i = 0; i < info.param.size(); ++i) {
                                 name += (i > 0 ? "And" : "") + std::to_string(std::abs(info.param[i])) + "ms";
                             }
                             return name;
                         });

// Ctrl+Q ▸ Quit while a download's downloader takes a moment to end, and launches from the same
// session bus raced against it: one program runs afterwards. A launch waits for the ending program
// and starts in its place, or hands over to a launch that is starting so, unless the program came
// forward for it before the quit (a launch while it runs); none says that the library is in use.
TEST_P(RoadCutShortLaunchRace, LaunchesOnTheSameBusAroundTheQuitEndWithOneProgramRunning)
{
    TestSupport::PrivateSessionBus session;
    ASSERT_FALSE(session.address().isEmpty()) << "dbus-run-session did not start";
    HelperRun run;
    ASSERT_NO_FATAL_FAILURE(
        runOnTheBusUntilItSays(run, QStringLiteral("QuitsOnTheSessionBusWhenToldWhileItsDownloaderIsSlowToEnd"),
                               session.address(), QStringLiteral("ready")));

    const QString left = runsLibrary();
    ASSERT_NO_FATAL_FAILURE(launchAroundTheClick(GetParam(), left, session.address()));
    ranToItsQuit(run);
    expectOneLaunchTakesOver(launchedProcesses(), session.address(), left,
                             QFileInfo::exists(report(QStringLiteral("raised"))));
}

// A double click on a launcher 0.05 and 0.1 s after Quit, while the program takes a while to end
// (its end is held until both launches have settled): the first launch to take the name waits for
// the library; the other finds the name held by that program, still starting, and hands over to
// it. One program runs afterwards, and neither launch says that the library is in use.
TEST_F(RoadCutShort, ADoubleClickOnALauncherJustAfterQuitEndsInOneProgramWhileTheEndTakesAWhile)
{
    TestSupport::PrivateSessionBus session;
    ASSERT_FALSE(session.address().isEmpty()) << "dbus-run-session did not start";
    TestSupport::writeFile(report(QStringLiteral("hold")), "now");
    HelperRun run;
    ASSERT_NO_FATAL_FAILURE(
        runOnTheBusUntilItSays(run, QStringLiteral("QuitsOnTheSessionBusWhenToldWhileItsDownloaderIsSlowToEnd"),
                               session.address(), QStringLiteral("ready")));
    const QString left = runsLibrary();
    ASSERT_NO_FATAL_FAILURE(launchAroundTheClick({50, 100}, left, session.address()));

    // Each launch has handed over and ended, or waits for the library of the ending program.
    std::vector<QString> said(launches.size());
    ASSERT_TRUE(ImportFixture::spinUntil(
        [&] {
            bool settled = true;
            for (size_t i = 0; i < launches.size(); ++i) {
                said[i] += QString::fromLocal8Bit(launches[i]->process.readAllStandardError());
                settled = settled && (launches[i]->process.state() == QProcess::NotRunning ||
                                      said[i].contains(LibraryLock::waitingText(launches[i]->library())));
            }
            return settled;
        },
        120000));
    for (size_t i = 0; i < launches.size(); ++i) {
        EXPECT_FALSE(said[i].contains(LibraryLock::inUseText(launches[i]->library())))
            << "launch " << i + 1 << " said: " << said[i].toStdString();
    }

    // The ending program goes.
    TestSupport::writeFile(report(QStringLiteral("go on")), "now");
    ranToItsQuit(run);
    expectOneLaunchTakesOver(launchedProcesses(), session.address(), left,
                             QFileInfo::exists(report(QStringLiteral("raised"))));
}
