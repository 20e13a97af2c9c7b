// Work a person stops stops at once: a download cancelled in Downloads & Processing closes its
// connection (the servers here stall in the middle of an answer and count what they sent), the
// downloader quits, an episode deleted while its chapters are asked for takes the request with
// it, and nothing the work wrote is left behind.
#include "RoadFixture.h"
#include "Platform/Async/Concurrent.h"

#include "Wavelore/Acquisition/DownloadJob.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Views/MainWindow/ImportBar.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonObject>
#include <QMenu>
#include <QRegularExpression>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <csignal>

using namespace Wavelore;
using RoadFixture::RoadTest;
using RoadFixture::everythingIn;
using RoadFixture::processRuns;
using Server = TestSupport::FakeHttpServer;

namespace {

// Long enough that a transfer cannot end by itself while the test looks.
constexpr qint64 kFileSize = 2 * 1024 * 1024;
constexpr qint64 kSentBeforeStall = 64 * 1024;

Server::Response stallingAnswer(const QByteArray& contentType)
{
    Server::Response answer = Server::text(200, QByteArray(kFileSize, 'x'), contentType);
    answer.holdAfter = kSentBeforeStall;
    return answer;
}

} // namespace

class RoadStoppedWork : public RoadTest {
protected:
    void SetUp() override
    {
        RoadTest::SetUp();
        shows.setHandler([this](const Server::Request& request) {
            const QString path = request.url().path();
            if (feeds.contains(path)) {
                return Server::text(200, feeds.value(path), "application/rss+xml");
            }
            if (path.startsWith(QLatin1String("/stalls/"))) {
                return stallingAnswer("audio/mpeg");
            }
            return Server::text(404, "<html><body>Not Found</body></html>", "text/html");
        });
    }

    QString url(const QString& path) const { return shows.baseUrl() + path; }

    // The program, started with a feed picked for the links pasted into it.
    void startWithAPickedFeed()
    {
        preferences.setHasCompletedOnboarding(true);
        startProgram();
        ASSERT_NE(mainWindow(), nullptr);
        PodcastFeed* feed = app().findOrCreateFeed(QStringLiteral("Weather Clips"));
        app().setTargetFeedID(feed->id());
        settle();
    }

    // Every file below the library's "Feeds" folder, hidden ones included, once the program
    // has finished removing what it discarded.
    QStringList everyFileUnderFeeds()
    {
        TestSupport::await(app().feedWritesFinished());
        QStringList files;
        const QDir root(library.filePath(QStringLiteral("Feeds")));
        QDirIterator it(root.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            files.append(root.relativeFilePath(it.next()));
        }
        return files;
    }

    // Cancels the job from its row in Downloads & Processing.
    void cancelInDownloads(const DownloadJobPtr& job)
    {
        DownloadsWindow* downloads = openDownloads();
        ASSERT_NE(downloads, nullptr);
        int row = -1;
        ASSERT_TRUE(runUntil([&] { return (row = rowOfJob(*downloads, job->id())) >= 0; }));
        ASSERT_EQ(downloads->model().index(row).data(DownloadsModel::RemoveLabelRole).toString(),
                  QStringLiteral("Cancel"));
        downloads->model().cancelJobAt(row);
    }

    Server shows;
    QHash<QString, QByteArray> feeds;
};

// A podcast's episode cancelled in Downloads & Processing while its file comes in: the
// publisher's server sees the connection closed with no more sent than before the cancel, and
// neither the partial file nor the episode's folder stays.
TEST_F(RoadStoppedWork, ACancelledEpisodeDownloadClosesItsConnectionAtOnceAndLeavesNoFiles)
{
    feeds.insert(
        QStringLiteral("/storms.xml"),
        RoadFixture::podcastFeedXML(QStringLiteral("Storm Chasers"),
                                    RoadFixture::podcastItemXML(QStringLiteral("sc-1"), QStringLiteral("Hail Season"),
                                                                url(QStringLiteral("/stalls/hail.mp3")),
                                                                QStringLiteral("Sun, 01 Mar 2026 08:00:00 GMT"))));
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);
    ImportBar& bar = searchDirectory(url(QStringLiteral("/storms.xml")));
    QTest::keyClick(&bar.searchField(), Qt::Key_Return);

    // Under way: the server sent the start of the file.
    DownloadQueue& queue = app().downloads().downloadQueue();
    ASSERT_TRUE(runUntil([&] {
        return !shows.heldAnswers().isEmpty() && queue.jobs().size() == 1 &&
               queue.jobs().front()->phase().kind == DownloadJob::Phase::Kind::downloading;
    }));
    cancelInDownloads(queue.jobs().front());

    ASSERT_TRUE(runUntil([&] { return shows.heldAnswers().front().closedByClient; })) << "the transfer goes on";
    EXPECT_EQ(shows.heldAnswers().front().bodyBytesSent, kSentBeforeStall);
    ASSERT_TRUE(runUntil([&] { return jobsSettled(); }));
    EXPECT_TRUE(queue.jobs().isEmpty());
    EXPECT_TRUE(episodes().empty());
    EXPECT_EQ(everyFileUnderFeeds(), QStringList());
}

// A video link pasted into a picked feed: its job reads the video's details with the downloader
// first. Cancelled then, the downloader quits at once, and the job leaves nothing.
TEST_F(RoadStoppedWork, ACancelledVideoDownloadStopsTheDownloaderWhileItReadsTheVideo)
{
    const QString pidFile = scratch.filePath(QStringLiteral("details-run.pid"));
    // The run that reads the details would take ten minutes.
    setScenario(videoMetadata(), ImportFixture::sineM4a(), QStringLiteral("m4a"),
                QJsonObject{{QStringLiteral("when"),
                             QJsonArray{QJsonObject{{QStringLiteral("arg"), QStringLiteral("--dump-json")},
                                                    {QStringLiteral("pidfile"), pidFile},
                                                    {QStringLiteral("sleep"), 600}}}}});
    ASSERT_NO_FATAL_FAILURE(startWithAPickedFeed());
    pasteLink(QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"));

    DownloadQueue& queue = app().downloads().downloadQueue();
    ASSERT_TRUE(runUntil([&] { return QFileInfo::exists(pidFile) && queue.jobs().size() == 1; }));
    const qint64 pid = TestSupport::readFile(pidFile).toLongLong();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(processRuns(pid));
    cancelInDownloads(queue.jobs().front());

    ASSERT_TRUE(runUntil([&] { return !processRuns(pid); })) << "the downloader still runs";
    ASSERT_TRUE(runUntil([&] { return jobsSettled(); }));
    EXPECT_TRUE(queue.jobs().isEmpty());
    EXPECT_TRUE(episodes().empty());
    EXPECT_EQ(everyFileUnderFeeds(), QStringList());
}

// An episode deleted while the chapter service is asked for its chapters: the request ends with
// it (the service, which stalls before its reply, sees the connection closed), and no failure is
// written down for a request the person ended.
TEST_F(RoadStoppedWork, DeletingAnEpisodeWhileItsChaptersAreAskedForEndsTheRequest)
{
    chapterService.setHandler([this](const Server::Request& request) {
        if (request.url().path() == QLatin1String("/chapters/usage")) {
            return Server::text(200, usageReply, "application/json");
        }
        return stallingAnswer("application/json");
    });
    preferences.setHasCompletedOnboarding(true);
    preferences.setGenerateChaptersEnabled(true);
    speech.script = {{QStringLiteral("welcome to the weather hour"), 0, 2},
                     {QStringLiteral("now the long range forecast"), 12, 14}};
    ImportFixture::LogCapture log;
    startProgram();
    importThroughFileChooser({RoadFixture::toneMp3(24)});
    ASSERT_TRUE(runUntil([&] { return !chapterService.heldAnswers().isEmpty(); }));
    ASSERT_EQ(episodes().size(), 1u);

    app().deleteEpisodes({episodes().front()});
    ASSERT_TRUE(runUntil([&] { return chapterService.heldAnswers().front().closedByClient; })) << "the request goes on";
    EXPECT_EQ(chapterService.heldAnswers().front().bodyBytesSent, kSentBeforeStall);
    ASSERT_TRUE(runUntil([&] { return program->processor().processingEpisodeIDs().isEmpty(); }));
    for (const QString& line : ImportFixture::LogCapture::lines()) {
        EXPECT_FALSE(line.contains(QStringLiteral("chapter generation failed"))) << line.toStdString();
    }
}

// A person's own recording titled "Interview" keeps the half-finished files they put beside it,
// named as a downloader would name its own. A video download of the same title stopped by a
// quit in the middle leaves its half file only in a folder of the program's own, which the next
// start removes: nothing of either is mistaken for the other.
TEST_F(RoadStoppedWork, AStartRemovesAQuitDownloadsHalfFileAndNoPersonsFileWhateverTheEpisodeIsCalled)
{
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    const QString recording = scratch.filePath(QStringLiteral("Interview.mp3"));
    ASSERT_TRUE(QFile::copy(RoadFixture::toneMp3(2), recording));
    importThroughFileChooser({recording});
    ASSERT_EQ(episodes().size(), 1u);
    Episode* interview = episodes().front();
    ASSERT_EQ(interview->title(), QStringLiteral("Interview"));
    const QString recordingFolder = storage.episodeDirectory(*interview->feed(), interview->id());
    const QStringList persons{QStringLiteral("Interview.wav.part"), QStringLiteral("Interview.mp3.part"),
                              QStringLiteral("Interview.f137.mp4.part"), QStringLiteral("Interview.m4a.ytdl")};
    for (const QString& name : persons) {
        TestSupport::writeFile(recordingFolder + QLatin1Char('/') + name, "the person's");
    }

    const QString gate = scratch.filePath(QStringLiteral("gate"));
    const QString pidFile = scratch.filePath(QStringLiteral("download.pid"));
    setScenario(videoMetadata(QStringLiteral("Interview")), ImportFixture::sineM4a(), QStringLiteral("m4a"),
                QJsonObject{{QStringLiteral("download_gate"), gate},
                            {QStringLiteral("when"), QJsonArray{QJsonObject{{QStringLiteral("arg"), QStringLiteral("%(ext)s")},
                                                                            {QStringLiteral("pidfile"), pidFile}}}}});
    pasteLink(QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"));
    // The download's file, wherever it lies: the person's files of that title are not it.
    const auto halfFiles = [&] {
        return everyFileUnderFeeds().filter(QRegularExpression(QStringLiteral("/Interview\\.m4a$")));
    };
    ASSERT_TRUE(runUntil([&] { return !halfFiles().isEmpty() && QFileInfo::exists(pidFile); }))
        << "the download has begun";
    const qint64 pid = TestSupport::readFile(pidFile).toLongLong();
    ASSERT_GT(pid, 0);

    // The program stops with the downloader in the middle of its file, and the downloader dies
    // there as in a crash: only the next start can remove what it wrote.
    restart();
    ASSERT_TRUE(runUntil([&] { return halfFiles().isEmpty(); })) << everyFileUnderFeeds().join(u' ').toStdString();
    ASSERT_TRUE(processRuns(pid)) << "the half file went with the downloader's own run, not with the start";
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    ASSERT_TRUE(runUntil([&] { return !processRuns(pid); }));
    Platform::workPool().waitForDone();
    for (const QString& name : persons) {
        EXPECT_EQ(TestSupport::readFile(recordingFolder + QLatin1Char('/') + name), QByteArray("the person's"))
            << name.toStdString();
    }
    ASSERT_EQ(episodes().size(), 1u);
    const Episode* kept = episodes().front();
    ASSERT_TRUE(kept->audioFileName().has_value());
    EXPECT_TRUE(QFileInfo::exists(recordingFolder + QLatin1Char('/') + *kept->audioFileName()));
}

// A video download under way when the person quits from the tray: the downloader, and the
// program it started in turn, end with the program instead of writing on into the library.
TEST_F(RoadStoppedWork, QuittingEndsARunningDownloaderAndWhatItStarted)
{
    ASSERT_NO_FATAL_FAILURE(startWithAPickedFeed());
    // The download's run starts a program of its own, then waits for a gate that never opens.
    const QString pidFile = scratch.filePath(QStringLiteral("download.pid"));
    const QString childPidFile = scratch.filePath(QStringLiteral("download-child.pid"));
    setScenario(videoMetadata(), ImportFixture::sineM4a(), QStringLiteral("m4a"),
                QJsonObject{{QStringLiteral("download_gate"), scratch.filePath(QStringLiteral("gate"))},
                            {QStringLiteral("when"),
                             QJsonArray{QJsonObject{{QStringLiteral("arg"), QStringLiteral("%(ext)s")},
                                                    {QStringLiteral("pidfile"), pidFile},
                                                    {QStringLiteral("child"), true},
                                                    {QStringLiteral("childpid"), childPidFile}}}}});
    pasteLink(QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"));
    qint64 pid = 0;
    qint64 childPid = 0;
    ASSERT_TRUE(runUntil([&] {
        pid = QFileInfo::exists(pidFile) ? TestSupport::readFile(pidFile).toLongLong() : 0;
        childPid = QFileInfo::exists(childPidFile) ? TestSupport::readFile(childPidFile).toLongLong() : 0;
        return pid > 0 && childPid > 0;
    })) << "the download has begun";
    ASSERT_TRUE(processRuns(pid));
    ASSERT_TRUE(processRuns(childPid));

    QAction* trayQuit = nullptr;
    for (QAction* action : program->delegate().trayMenu().menu().actions()) {
        if (action->text() == QStringLiteral("Quit Wavelore")) {
            trayQuit = action;
        }
    }
    ASSERT_NE(trayQuit, nullptr);
    // The quit ends the event loop, as it ends the running program's.
    QTimer::singleShot(0, trayQuit, &QAction::trigger);
    QApplication::exec();

    EXPECT_TRUE(runUntil([&] { return !processRuns(pid) && !processRuns(childPid); }))
        << "the downloader runs: " << processRuns(pid) << ", its program runs: " << processRuns(childPid);
    for (const qint64 left : {pid, childPid}) {
        if (processRuns(left)) {
            ::kill(pid_t(left), SIGKILL);
        }
    }
}

// A video fetched for an episode the library holds as sound, ended before it came in: its
// downloader killed in the middle, or the download cancelled. The episode's folder is left as it
// was, without the half video or anything else of the run.
TEST_F(RoadStoppedWork, AVideoDownloadForAnEpisodeEndedHalfwayLeavesTheEpisodesFolderAsItWas)
{
    struct Case {
        const char* how;
        const char* videoID;
        bool killed;
    };
    const Case cases[] = {{"its downloader killed", "killedvid01", true}, {"cancelled", "cancelvid02", false}};
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);
    QComboBox& format = mainWindow()->feedDetail().importBar().formatPicker();
    const auto choose = [&format](const QString& text) {
        const int at = format.findText(text);
        format.setCurrentIndex(at);
        Q_EMIT format.activated(at);
    };
    DownloadQueue& queue = app().downloads().downloadQueue();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const QString id = QString::fromLatin1(c.videoID);
        const QString pidFile = scratch.filePath(id + QStringLiteral(".pid"));
        const QString gate = scratch.filePath(id + QStringLiteral(".gate"));
        QJsonObject metadata = videoMetadata(QStringLiteral("Storm Footage ") + id);
        metadata.insert(QStringLiteral("id"), id);
        // The video's run writes the start of its file, then waits.
        const QJsonObject videoRuns{
            {QStringLiteral("arg"), QStringLiteral("bestvideo")},
            {QStringLiteral("copy"), QJsonArray{QJsonObject{{QStringLiteral("from"), ImportFixture::smallMkv()},
                                                            {QStringLiteral("ext"), QStringLiteral("mkv")}}}},
            {QStringLiteral("pidfile"), pidFile},
            {QStringLiteral("download_gate"), gate}};
        setScenario(metadata, ImportFixture::sineM4a(), QStringLiteral("m4a"),
                    QJsonObject{{QStringLiteral("when"), QJsonArray{videoRuns}}});
        const QString link = QStringLiteral("https://www.youtube.com/watch?v=") + id;
        choose(QStringLiteral("Audio"));
        pasteLink(link);
        const auto episode = [&]() -> Episode* {
            for (Episode* found : episodes()) {
                if (found->sourceIdentifier() == id) {
                    return found;
                }
            }
            return nullptr;
        };
        ASSERT_TRUE(runUntil([&] { return episode() && jobsSettled(); }));
        ASSERT_TRUE(episode()->audioFileName());
        const QUuid episodeID = episode()->id();
        const QString folder = storage.episodeDirectory(*episode()->feed(), episodeID);
        // The stored episode's folder loses its unfinished mark on the store's writer, after the save.
        TestSupport::await(app().feedWritesFinished());
        const QStringList before = everythingIn(folder);

        choose(QStringLiteral("Video"));
        pasteLink(link);
        ASSERT_TRUE(runUntil([&] {
            return QFileInfo::exists(pidFile) && !everythingIn(folder).filter(QStringLiteral(".mkv")).isEmpty();
        })) << "the video download has begun";
        const qint64 pid = TestSupport::readFile(pidFile).toLongLong();
        ASSERT_GT(pid, 0);
        if (c.killed) {
            ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
        } else {
            DownloadJobPtr videoJob;
            for (const DownloadJobPtr& job : queue.jobs()) {
                if (job->sourceID() == id && job->format() == ImportFormat::video) {
                    videoJob = job;
                }
            }
            ASSERT_NE(videoJob, nullptr);
            cancelInDownloads(videoJob);
        }
        ASSERT_TRUE(runUntil([&] { return !processRuns(pid) && jobsSettled(); }));
        TestSupport::await(app().feedWritesFinished());
        EXPECT_EQ(everythingIn(folder), before);
        const Episode* kept = app().context().object<Episode>(episodeID);
        ASSERT_NE(kept, nullptr);
        EXPECT_FALSE(kept->videoFileName());
        EXPECT_TRUE(kept->audioFileName());
    }
}
