// Work that the end of the program cuts short: a quit in the middle of a conversion ends the
// process at once instead of converting on, and a kill in the middle of a download is told at
// the next start as a failed download with Retry. Each run that is cut short is a process of its
// own (this test program, building the whole program, started again with a helper's name); the
// next start is the program built over the library that run left.
#include "RoadFixture.h"

#include "Platform/Async/Concurrent.h"
#include "Wavelore/Acquisition/DownloadJob.h"
#include "Wavelore/Models/Episode.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <csignal>

using namespace Wavelore;
using RoadFixture::everythingIn;
using RoadFixture::processRuns;
using RoadFixture::RoadTest;

namespace {

const QString kReportVariable = QStringLiteral("WAVELORE_CUT_SHORT_REPORT");
const QString kMediaVariable = QStringLiteral("WAVELORE_CUT_SHORT_MEDIA");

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
};

TEST_F(RoadCutShortRun, QuitsWhileAPastedVideosSoundIsConverted)
{
    setScenario(videoMetadata(QStringLiteral("Long Crossing")),
                qEnvironmentVariable(kMediaVariable.toUtf8().constData()), QStringLiteral("m4a"));
    ASSERT_NO_FATAL_FAILURE(startWithFormat(QStringLiteral("Audio")));
    pasteLink(QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"));
    // The MP3 is being written under its staged name; a download that failed instead ends the
    // wait at once.
    const QRegularExpression stagedMp3(QStringLiteral("/\\.staged-[0-9A-F]{8}-[^/]*\\.mp3$"));
    const auto failure = [this]() -> std::optional<QString> {
        for (const DownloadJobPtr& job : app().downloads().downloadQueue().jobs()) {
            if (job->phase().kind == DownloadJob::Phase::Kind::failed) {
                return job->phase().message;
            }
        }
        return std::nullopt;
    };
    ASSERT_TRUE(ImportFixture::spinUntil(
        [&] { return !hiddenFilesUnderFeeds().filter(stagedMp3).isEmpty() || failure(); }, 300000))
        << hiddenFilesUnderFeeds().join(u' ').toStdString();
    ASSERT_FALSE(failure()) << "the download failed: " << failure()->toStdString();

    QAction* quit = nullptr;
    for (QAction* action : mainWindow()->findChildren<QAction*>()) {
        if (action->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_Q))) {
            quit = action;
        }
    }
    ASSERT_NE(quit, nullptr);
    TestSupport::writeFile(report(QStringLiteral("quitting")), "now");
    // The quit ends the event loop, as it ends the running program's; the process then ends as
    // main() ends it.
    QTimer::singleShot(0, quit, &QAction::trigger);
    QApplication::exec();
}

TEST_F(RoadCutShortRun, DownloadsAPastedVideoUntilItIsKilled)
{
    // The download's run writes its file, then waits for a gate that never opens.
    setScenario(
        videoMetadata(QStringLiteral("Harbour Lights")), ImportFixture::sineM4a(), QStringLiteral("m4a"),
        QJsonObject{{QStringLiteral("download_gate"), report(QStringLiteral("never"))},
                    {QStringLiteral("when"),
                     QJsonArray{QJsonObject{{QStringLiteral("arg"), QStringLiteral("%(ext)s")},
                                            {QStringLiteral("pidfile"), report(QStringLiteral("downloader.pid"))}}}}});
    ASSERT_NO_FATAL_FAILURE(startWithFormat(QStringLiteral("Video")));
    pasteLink(QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"));
    ASSERT_TRUE(runUntil([&] {
        return QFileInfo::exists(report(QStringLiteral("downloader.pid"))) &&
               !hiddenFilesUnderFeeds().filter(QStringLiteral("Harbour Lights.m4a")).isEmpty();
    })) << "the download has begun";
    // What the program writes of its own accord in the meantime is on disk.
    TestSupport::await(app().feedWritesFinished());
    TestSupport::writeFile(report(QStringLiteral("downloading")), "now");
    QApplication::exec();
}

class RoadCutShort : public RoadTest {
protected:
    // Runs one of the helper runs above in a process of its own, with `media` as its download.
    void startRun(QProcess& run, const QString& name, const QString& media = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kReportVariable, reports.path());
        environment.insert(kMediaVariable, media);
        run.setProcessEnvironment(environment);
        run.setProcessChannelMode(QProcess::ForwardedChannels);
        run.setStandardInputFile(QProcess::nullDevice());
        run.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=RoadCutShortRun.") + name});
        ASSERT_TRUE(run.waitForStarted(-1));
    }
    QString report(const QString& name) const { return reports.filePath(name); }
    QString runsLibrary() const { return QString::fromUtf8(TestSupport::readFile(report(QStringLiteral("library")))); }

    // Starts the program over the library the run left, as the person's next start does.
    void startOverTheRunsLibrary()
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
        startProgram();
        // What the start removes, it removes on the work pool.
        Platform::workPool().waitForDone();
    }

    // The failed row of Downloads & Processing for the video of that title; -1 when none.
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

    QTemporaryDir reports;
};

// Import format Audio, a video whose download is an hour-long M4A, and Quit while its sound is
// converted to MP3: the process ends without converting on, and what it leaves lies where the
// next start knows it as its own and removes it. That start tells the download as not finished.
TEST_F(RoadCutShort, AQuitDuringAConversionStopsItAndTheNextStartRemovesWhatItLeft)
{
    QString media;
    ASSERT_NO_FATAL_FAILURE(media = hourLongM4a());
    QProcess run;
    ASSERT_NO_FATAL_FAILURE(startRun(run, QStringLiteral("QuitsWhileAPastedVideosSoundIsConverted"), media));
    ASSERT_TRUE(run.waitForFinished(-1));
    ASSERT_EQ(run.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(run.exitCode(), 0);
    ASSERT_TRUE(QFileInfo::exists(report(QStringLiteral("quitting")))) << "the run never reached its quit";
    // The conversion did not run on to its end after the quit.
    const QStringList left = everythingIn(runsLibrary() + QStringLiteral("/Feeds"));
    EXPECT_TRUE(left.filter(QRegularExpression(QStringLiteral("/Long Crossing\\.mp3$"))).isEmpty())
        << left.join(u' ').toStdString();

    ImportFixture::LogCapture log;
    ASSERT_NO_FATAL_FAILURE(startOverTheRunsLibrary());
    QStringList files;
    ASSERT_TRUE(runUntil([&] {
        files = everythingIn(library.filePath(QStringLiteral("Feeds")));
        return files.filter(QRegularExpression(QStringLiteral("\\.(m4a|mp3)$"))).isEmpty();
    })) << "left in place: "
        << files.join(u' ').toStdString();
    for (const QString& line : ImportFixture::LogCapture::lines()) {
        EXPECT_FALSE(line.contains(QStringLiteral("stay in place"))) << line.toStdString();
    }
    EXPECT_TRUE(episodes().empty());
    DownloadsWindow* downloads = openDownloads();
    ASSERT_NE(downloads, nullptr);
    DownloadJobPtr job;
    const int row = failedRowFor(*downloads, QStringLiteral("Long Crossing"), job);
    ASSERT_GE(row, 0) << "the download the quit stopped is not told";
    EXPECT_EQ(downloads->model().index(row).data(DownloadsModel::FailureRole).toString(),
              DownloadJob::interruptedMessage());
    EXPECT_TRUE(downloads->model().index(row).data(DownloadsModel::RetryableRole).toBool());
}

// A video download killed in the middle with the program: the next start removes the half file
// and shows the download as failed, with why and Retry, and Retry brings the video.
TEST_F(RoadCutShort, AVideoDownloadAKillCutShortIsToldAtTheNextStartAndRetried)
{
    QProcess run;
    ASSERT_NO_FATAL_FAILURE(startRun(run, QStringLiteral("DownloadsAPastedVideoUntilItIsKilled")));
    ASSERT_TRUE(ImportFixture::spinUntil(
        [&] { return QFileInfo::exists(report(QStringLiteral("downloading"))) || run.state() == QProcess::NotRunning; },
        300000));
    ASSERT_EQ(run.state(), QProcess::Running) << "the run ended before its download began";
    run.kill();
    ASSERT_TRUE(run.waitForFinished(-1));
    // The downloader it left waiting, as a crash leaves it.
    const qint64 downloader = TestSupport::readFile(report(QStringLiteral("downloader.pid"))).toLongLong();
    ASSERT_GT(downloader, 0);
    ::kill(pid_t(downloader), SIGKILL);
    ASSERT_TRUE(runUntil([&] { return !processRuns(downloader); }));

    ASSERT_NO_FATAL_FAILURE(startOverTheRunsLibrary());
    QStringList files;
    ASSERT_TRUE(runUntil([&] {
        files = everythingIn(library.filePath(QStringLiteral("Feeds")));
        return files.filter(QStringLiteral(".m4a")).isEmpty();
    })) << "left in place: "
        << files.join(u' ').toStdString();
    EXPECT_TRUE(episodes().empty());

    DownloadsWindow* downloads = openDownloads();
    ASSERT_NE(downloads, nullptr);
    DownloadJobPtr job;
    const int row = failedRowFor(*downloads, QStringLiteral("Harbour Lights"), job);
    ASSERT_GE(row, 0) << "the download the kill cut short is not told";
    const QModelIndex index = downloads->model().index(row);
    EXPECT_EQ(index.data(DownloadsModel::FailureRole).toString(), DownloadJob::interruptedMessage());
    EXPECT_TRUE(index.data(Qt::DisplayRole).toString().contains(QStringLiteral("Harbour Lights")))
        << index.data(Qt::DisplayRole).toString().toStdString();
    ASSERT_TRUE(index.data(DownloadsModel::RetryableRole).toBool());

    setScenario(videoMetadata(QStringLiteral("Harbour Lights")), ImportFixture::smallMkv(), QStringLiteral("mkv"));
    downloads->model().retryJobAt(row);
    ASSERT_TRUE(runUntil([&] { return episodes().size() == 1 && jobsSettled(); }));
    EXPECT_EQ(episodes().front()->title(), QStringLiteral("Harbour Lights"));
    EXPECT_TRUE(episodes().front()->videoFileName().has_value());
    for (const DownloadJobPtr& listed : app().downloads().downloadQueue().jobs()) {
        EXPECT_NE(listed->phase().kind, DownloadJob::Phase::Kind::failed) << "still told after the retry";
    }
}
