// What a person is told about work that went away or went wrong: rows of episodes that
// retention removed leave Downloads & Processing, a failure's whole sentence can be read where
// its row is drawn, and every way to copy a feed's link says so when the server is not running.
#include "RoadFixture.h"

#include "Wavelore/Models/ChannelSubscription.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Storage/StorageLayout.h"
#include "Wavelore/Subscriptions/RSSService.h"
#include "Wavelore/Views/Downloads/DownloadsModel.h"
#include "Wavelore/Views/Downloads/DownloadsWindow.h"
#include "Wavelore/Views/Editors/EpisodeEditorView.h"
#include "Wavelore/Acquisition/DownloadJob.h"
#include "Wavelore/Views/EpisodeList/EpisodeListModel.h"
#include "Wavelore/Views/EpisodeList/EpisodeListView.h"
#include "Wavelore/Views/EpisodeList/EpisodeRowMenu.h"
#include "Wavelore/Views/MainWindow/FeedHeader.h"
#include "Wavelore/Views/MainWindow/ImportBar.h"
#include "Wavelore/Views/MainWindow/PodcastSuggestions.h"
#include "Wavelore/Views/Sidebar/Sidebar.h"
#include "support/FileSizeLimit.h"

#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

using namespace Wavelore;
using RoadFixture::RoadTest;

namespace {

// What a conversion of `fileName` towards `target` into a new episode's folder of the feed says
// when the disk took no more of it: "File too large" for a file past the size the process may
// write, the folder being named after the episode that was to be made.
QRegularExpression conversionTooLarge(const QString& fileName, const QString& target, const QString& feedFolder)
{
    return QRegularExpression(
        QStringLiteral("Could not convert %1 to %2\\. Could not write to %3/[0-9a-fA-F-]{36}: %4\\.")
            .arg(QRegularExpression::escape(fileName), target,
                 QRegularExpression::escape(QDir::toNativeSeparators(feedFolder)),
                 QRegularExpression::escape(QString::fromLocal8Bit(std::strerror(EFBIG)))));
}

// The main window's alert of that name once it is up.
QMessageBox* alertShown(const QWidget& window, const QString& name)
{
    QMessageBox* box = nullptr;
    ImportFixture::spinUntil([&] { return (box = window.findChild<QMessageBox*>(name)) != nullptr; });
    return box;
}

// The texts of the Downloads & Processing rows, as the window draws them now.
QList<QStringList> rowsAsDrawn(DownloadsWindow& window)
{
    window.list().viewport()->grab();
    QList<QStringList> rows;
    for (int row = 0; row < window.model().rowCount(); ++row) {
        rows.append(window.linesAsDrawn(row));
    }
    return rows;
}

// What the publisher of "Storm Chasers" on that server answers: its feed with one episode,
// "Hail Season", whose file answers 404 until it is `served`; the server sends `holdAfter` bytes
// of it and holds the rest back (-1 sends it whole).
TestSupport::FakeHttpServer::Response stormChasersAnswer(const TestSupport::FakeHttpServer& server, const QString& path,
                                                         bool served, qint64 holdAfter = -1)
{
    if (path == QLatin1String("/storms.xml")) {
        return TestSupport::FakeHttpServer::text(
            200,
            RoadFixture::podcastFeedXML(
                QStringLiteral("Storm Chasers"),
                RoadFixture::podcastItemXML(QStringLiteral("sc-1"), QStringLiteral("Hail Season"),
                                            server.baseUrl() + QStringLiteral("/media/hail.mp3"),
                                            QStringLiteral("Sun, 01 Mar 2026 08:00:00 GMT"))),
            "application/rss+xml");
    }
    if (path == QLatin1String("/media/hail.mp3") && served) {
        auto answer = TestSupport::FakeHttpServer::text(200, TestSupport::readFile(RoadFixture::toneMp3(3, 520)),
                                                        "audio/mpeg");
        answer.holdAfter = holdAfter;
        return answer;
    }
    return TestSupport::FakeHttpServer::text(404, "<html><body>Not Found</body></html>", "text/html");
}

} // namespace

class RoadWhatFailed : public RoadTest {
protected:
    // What the person is told when `dropped` is dropped on the window of a started program while
    // no file may grow past `room` bytes (a full disk), and the folder of the feed it went to.
    struct ToldOfADrop {
        QString text;
        QString feedFolder;
    };
    std::optional<ToldOfADrop> dropWhileTheDiskTakesNoMoreThan(const QString& dropped, qint64 room)
    {
        preferences.setHasCompletedOnboarding(true);
        startProgram();
        if (!mainWindow()) {
            return std::nullopt;
        }
        PodcastFeed* general = app().findOrCreateFeed(QStringLiteral("General"));
        const QString feedFolder = StorageLayout::feedFolder(library.path(), general->slug());
        TestSupport::FileSizeLimit limit(room);
        if (!RoadFixture::dropFiles(*mainWindow(), {dropped})) {
            return std::nullopt;
        }
        QMessageBox* told = alertShown(*mainWindow(), QStringLiteral("importError"));
        const bool ended = runUntil([&] { return app().pendingImports() == 0; });
        limit.lift();
        if (!told || !ended) {
            return std::nullopt;
        }
        return ToldOfADrop{told->text(), feedFolder};
    }

    // Starts the program and pastes the video's link with "Storm Clips" as the feed to add to,
    // as a person does; gives that feed.
    PodcastFeed* pasteTheVideoIntoStormClips()
    {
        preferences.setHasCompletedOnboarding(true);
        startProgram();
        if (!mainWindow()) {
            return nullptr;
        }
        PodcastFeed* storms = app().findOrCreateFeed(QStringLiteral("Storm Clips"));
        app().setTargetFeedID(storms->id());
        settle();
        pasteLink(QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"));
        return storms;
    }

    // The same paste, where the downloader reads the video's details but fails to fetch it,
    // giving `reason`.
    PodcastFeed* pasteAVideoWhoseDownloadFails(const QString& reason)
    {
        const QJsonObject failingDownload{
            {QStringLiteral("arg"), QStringLiteral("-o")},
            {QStringLiteral("stdout"), QJsonArray{}},
            {QStringLiteral("exit"), 1},
            {QStringLiteral("stderr"), QStringLiteral("ERROR: [youtube] abcdefghijk: ") + reason}};
        setScenario(videoMetadata(QStringLiteral("Supercell Over Kansas")), {}, {},
                    QJsonObject{{QStringLiteral("when"), QJsonArray{failingDownload}}});
        return pasteTheVideoIntoStormClips();
    }
    // The same link pasted into another feed, "Elsewhere", its download held there until the gate
    // opens (a video version downloaded meanwhile brings a small video).
    PodcastFeed* pasteTheVideoIntoElsewhereHeldBy(const QString& gate)
    {
        const QJsonObject videoRuns{
            {QStringLiteral("arg"), QStringLiteral("bestvideo")},
            {QStringLiteral("download_gate"), QString()},
            {QStringLiteral("copy"), QJsonArray{QJsonObject{{QStringLiteral("from"), ImportFixture::smallMkv()},
                                                            {QStringLiteral("ext"), QStringLiteral("mkv")}}}}};
        setScenario(videoMetadata(QStringLiteral("Supercell Over Kansas")), ImportFixture::sineM4a(),
                    QStringLiteral("m4a"),
                    QJsonObject{{QStringLiteral("download_gate"), gate}, {QStringLiteral("when"), QJsonArray{videoRuns}}});
        PodcastFeed* elsewhere = app().findOrCreateFeed(QStringLiteral("Elsewhere"));
        app().setTargetFeedID(elsewhere->id());
        settle();
        pasteLink(QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"));
        EXPECT_TRUE(runUntil([&] { return app().downloads().activeJobCount() == 1; })) << "the paste was not queued";
        return elsewhere;
    }
    // The same paste, arriving as a sound; then ⋮ ▸ Download Video Version, whose download fails.
    // Gives the episode (and, in `storms`, its feed).
    QUuid pasteAVideoWhoseVideoVersionFails(PodcastFeed*& storms)
    {
        const QJsonObject unavailable{
            {QStringLiteral("arg"), QStringLiteral("bestvideo")},
            {QStringLiteral("stderr"), QStringLiteral("ERROR: [youtube] abcdefghijk: Try later\n")},
            {QStringLiteral("exit"), 1}};
        setScenario(videoMetadata(QStringLiteral("Supercell Over Kansas")), ImportFixture::sineM4a(),
                    QStringLiteral("m4a"), QJsonObject{{QStringLiteral("when"), QJsonArray{unavailable}}});
        storms = pasteTheVideoIntoStormClips();
        EXPECT_NE(storms, nullptr);
        EXPECT_TRUE(storms && runUntil([&] { return episodes().size() == 1 && jobsSettled(); }));
        if (!storms || episodes().size() != 1) {
            return {};
        }
        const QUuid episodeID = episodes().front()->id();
        app().setSelectedFeedID(storms->id());
        app().setSelectedEpisodeIDs({episodeID});
        settle();
        mainWindow()->episodePane().presenter().trigger(QStringLiteral("downloadVideo"));
        EXPECT_TRUE(runUntil([&] {
            const DownloadJobPtr job = videoVersionJobOf(episodeID);
            return job && job->phase().kind == DownloadJob::Phase::Kind::failed && jobsSettled();
        })) << "the video version did not fail";
        return episodeID;
    }
    // Where the held video version's download waits until a file is written.
    QString videoVersionGate() const { return scratch.filePath(QStringLiteral("video-version-gate")); }
    // The same paste, arriving as a sound, whose video version (once started) downloads until
    // `videoVersionGate` opens. Gives the episode (and, in `storms`, its feed).
    QUuid pasteAVideoWhoseVideoVersionIsHeld(PodcastFeed*& storms)
    {
        const QJsonObject heldVideo{
            {QStringLiteral("arg"), QStringLiteral("bestvideo")},
            {QStringLiteral("download_gate"), videoVersionGate()},
            {QStringLiteral("copy"), QJsonArray{QJsonObject{{QStringLiteral("from"), ImportFixture::smallMkv()},
                                                            {QStringLiteral("ext"), QStringLiteral("mkv")}}}}};
        setScenario(videoMetadata(QStringLiteral("Supercell Over Kansas")), ImportFixture::sineM4a(),
                    QStringLiteral("m4a"), QJsonObject{{QStringLiteral("when"), QJsonArray{heldVideo}}});
        storms = pasteTheVideoIntoStormClips();
        EXPECT_NE(storms, nullptr);
        EXPECT_TRUE(storms && runUntil([&] { return episodes().size() == 1 && jobsSettled(); }));
        return storms && episodes().size() == 1 ? episodes().front()->id() : QUuid();
    }
    // ⋮ ▸ Download Video Version of the episode, shown in its feed; returns once it downloads.
    void startTheVideoVersionOf(const QUuid& feedID, const QUuid& episodeID)
    {
        app().setSelectedFeedID(feedID);
        app().setSelectedEpisodeIDs({episodeID});
        settle();
        mainWindow()->episodePane().presenter().trigger(QStringLiteral("downloadVideo"));
        ASSERT_TRUE(runUntil([&] {
            const DownloadJobPtr job = videoVersionJobOf(episodeID);
            return job && job->phase().kind == DownloadJob::Phase::Kind::downloading;
        })) << "the video version did not start";
    }
    // The listed job of the episode's video version, asked of the program running at the time
    // (a restart makes a new queue).
    DownloadJobPtr videoVersionJobOf(const QUuid& episodeID)
    {
        for (const DownloadJobPtr& job : app().downloads().downloadQueue().jobs()) {
            if (job->episodeID() == episodeID) {
                return job;
            }
        }
        return nullptr;
    }
    // Row menu of the episode's row in the feed's list ▸ Move to Feed ▸ the feed of that title,
    // applied to the selection when the row is in it, as a person chooses it.
    void moveWithRowMenu(const QUuid& episodeID, const QString& feedTitle)
    {
        EpisodeListView& list = mainWindow()->feedDetail().episodeList();
        int row = -1;
        ASSERT_TRUE(runUntil([&] { return (row = list.model().rowOfEpisode(episodeID)) >= 0; }))
            << "the episode is not listed";
        for (const EpisodeMenuItem& item : list.menuItems(row)) {
            if (item.label != QStringLiteral("Move to Feed")) {
                continue;
            }
            for (const EpisodeMenuItem& target : item.children) {
                if (target.label == feedTitle) {
                    target.run();
                    return;
                }
            }
        }
        FAIL() << "no Move to Feed ▸ " << feedTitle.toStdString() << " in the row's menu";
    }
    // `check`, made now, again after a restart, and after a run that ended before the failed
    // downloads' file, which held `remembered` before the person acted, was rewritten.
    void checkAlsoAfterRestarts(const QByteArray& remembered, const std::function<void(const char*)>& check)
    {
        check("now");
        const QString path = app().failedDownloadsPath();
        TestSupport::await(app().feedWritesFinished());
        restart();
        check("after a restart");
        TestSupport::await(app().feedWritesFinished());
        program.reset();
        TestSupport::writeFile(path, remembered);
        restart();
        check("after a run that ended before the failed downloads' file was rewritten");
    }
    // Retry on the red row of the episode's failed video version in Downloads & Processing, the
    // video now coming; returns once it is the episode's.
    void retryTheFailedVideoVersionUntilItComes(const QUuid& episodeID)
    {
        setScenario(
            videoMetadata(QStringLiteral("Supercell Over Kansas")), ImportFixture::sineM4a(), QStringLiteral("m4a"),
            QJsonObject{
                {QStringLiteral("when"),
                 QJsonArray{QJsonObject{{QStringLiteral("arg"), QStringLiteral("bestvideo")},
                                        {QStringLiteral("copy"),
                                         QJsonArray{QJsonObject{{QStringLiteral("from"), ImportFixture::smallMkv()},
                                                                {QStringLiteral("ext"), QStringLiteral("mkv")}}}}}}}});
        DownloadsWindow* downloads = openDownloads();
        ASSERT_NE(downloads, nullptr);
        ASSERT_NE(videoVersionJobOf(episodeID), nullptr);
        ASSERT_NO_FATAL_FAILURE(retryInDownloads(*downloads, videoVersionJobOf(episodeID)->id()));
        ASSERT_TRUE(runUntil([&] {
            const Episode* episode = app().context().object<Episode>(episodeID);
            return episode && episode->videoFileName() && jobsSettled() &&
                   !program->processor().isTakingVideoVersion(episodeID);
        })) << "the video version never came";
    }
    // Retry on the job's red row in Downloads & Processing.
    void retryInDownloads(DownloadsWindow& downloads, const QUuid& jobID)
    {
        const int row = rowOfJob(downloads, jobID);
        ASSERT_GE(row, 0);
        ASSERT_TRUE(downloads.model().index(row).data(DownloadsModel::RetryableRole).toBool());
        downloads.model().retryJobAt(row);
        settle();
    }
};

// Episodes that processing had finished with are removed by the feed's keep-latest rule: their
// "Ready" rows leave Downloads & Processing with them, instead of staying as rows without a
// title or a feed.
TEST_F(RoadWhatFailed, EpisodesRetentionRemovedLeaveNoRowsInDownloadsAndProcessing)
{
    programClock = &clock; // a minute between the imports tells the newest apart
    preferences.setHasCompletedOnboarding(true);
    preferences.setGenerateChaptersEnabled(true);
    speech.script = {{QStringLiteral("welcome to the show"), 0, 1}};
    chapterReply =
        R"({"candidates":[{"content":{"parts":[{"text":"{\"chapters\":[{\"timestamp\":\"00:00\",\"title\":\"Welcome\"}]}"}]}}]})";
    startProgram();
    // Long enough for chapters.
    for (int hertz : {300, 400, 500}) {
        importThroughFileChooser({RoadFixture::toneMp3(24, hertz)});
        clock.advance(std::chrono::minutes(1));
    }
    EpisodeProcessor& processor = program->processor();
    ASSERT_TRUE(passTimeUntil(
        [&] { return processor.processingActivities().size() == 3 && processor.activeProcessingCount() == 0; }))
        << processor.processingActivities().size() << " rows, " << processor.activeProcessingCount() << " working";

    DownloadsWindow* downloads = openDownloads();
    ASSERT_NE(downloads, nullptr);
    ASSERT_TRUE(runUntil([&] { return downloads->model().rowCount() == 4; })) << "a header and three rows";

    preferences.setAutoDeletePolicy(AutoDeletePolicy::count);
    preferences.setAutoDeleteKeepCount(1);
    app().applyRetention();
    ASSERT_EQ(episodes().size(), 1u);
    const QString kept = episodes().front()->title();
    const QString feed = episodes().front()->feed()->title();
    ASSERT_TRUE(runUntil([&] { return downloads->model().rowCount() <= 2; }))
        << downloads->model().rowCount() << " rows are left";
    const QList<QStringList> drawn = rowsAsDrawn(*downloads);
    ASSERT_EQ(drawn.size(), 2);
    EXPECT_EQ(drawn.at(0), QStringList{QStringLiteral("Processing")});
    EXPECT_EQ(drawn.at(1), (QStringList{kept, feed + QStringLiteral(" · Ready")}));

    // What is left can still be cleared, and then nothing is finished.
    ASSERT_TRUE(downloads->clearFinishedButton().isVisible());
    downloads->clearFinishedButton().click();
    settle();
    EXPECT_TRUE(downloads->showsPlaceholder());
    EXPECT_FALSE(processor.hasFinishedActivities());
}

// A pasted link whose download fails with a long reason: the reason is drawn whole, wrapped
// over the lines of the red row, in the feed's episode list and in Downloads & Processing, at
// the windows' opening sizes; the tooltip of each row holds the whole text as well.
TEST_F(RoadWhatFailed, ALongFailureReasonIsDrawnWholeInTheEpisodeListAndInDownloads)
{
    // Longer than a line of either list at their opening sizes.
    const QString reason = QStringLiteral("Join this channel to get access to members-only content like this video, "
                                          "and other exclusive perks. Sign in if you are a member.");
    const QJsonObject failingDownload{{QStringLiteral("arg"), QStringLiteral("-o")},
                                      {QStringLiteral("stdout"), QJsonArray{}},
                                      {QStringLiteral("exit"), 1},
                                      {QStringLiteral("stderr"),
                                       QStringLiteral("ERROR: [youtube] abcdefghijk: Join this channel to get access "
                                                      "to members-only content like this video, and other exclusive "
                                                      "perks. Sign in if you are a member")}};
    setScenario(videoMetadata(QStringLiteral("A Journey Through the Northern Fjords at the Turn of the Season")), {},
                {}, QJsonObject{{QStringLiteral("when"), QJsonArray{failingDownload}}});
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);
    // Into a feed of the person's (a feed the paste made would go with the failure).
    app().setTargetFeedID(app().findOrCreateFeed(QStringLiteral("Fjord Films"))->id());
    settle();
    pasteLink(QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"));
    DownloadQueue& queue = app().downloads().downloadQueue();
    ASSERT_TRUE(runUntil([&] {
        return !queue.jobs().isEmpty() && queue.jobs().front()->phase().kind == DownloadJob::Phase::Kind::failed;
    }));
    app().setSelectedFeedID(queue.jobs().front()->feedID());
    settle();

    // The red row in the pasted link's feed.
    QListView& list = mainWindow()->feedDetail().episodeList().list();
    ASSERT_TRUE(runUntil([&] {
        return list.model()->rowCount() == 1 && list.model()->index(0, 0).data(EpisodeListModel::FailedRole).toBool();
    }));
    const QModelIndex row = list.model()->index(0, 0);
    list.viewport()->grab();
    const QStringList drawn = mainWindow()->feedDetail().episodeList().linesAsDrawn(0);
    ASSERT_GE(drawn.size(), 2) << drawn.join(u'|').toStdString();
    EXPECT_TRUE(drawn.join(u' ').contains(reason)) << drawn.join(u'|').toStdString();
    EXPECT_TRUE(row.data(Qt::ToolTipRole).toString().contains(reason))
        << row.data(Qt::ToolTipRole).toString().toStdString();

    // The same failure in Downloads & Processing.
    DownloadsWindow* downloads = openDownloads();
    ASSERT_NE(downloads, nullptr);
    int failed = -1;
    ASSERT_TRUE(runUntil([&] {
        for (int i = 0; i < downloads->model().rowCount(); ++i) {
            if (!downloads->model().index(i).data(DownloadsModel::FailureRole).toString().isEmpty()) {
                failed = i;
                return true;
            }
        }
        return false;
    }));
    const QStringList lines = rowsAsDrawn(*downloads).at(failed);
    EXPECT_TRUE(lines.join(u' ').contains(reason)) << lines.join(u'|').toStdString();
    EXPECT_FALSE(lines.join(u' ').contains(QChar(0x2026))) << lines.join(u'|').toStdString();
    const QRect drawnRow = downloads->list().visualRect(downloads->model().index(failed));
    EXPECT_GE(drawnRow.height(), downloads->list().fontMetrics().height() * int(lines.size()))
        << "the row is as high as its lines";
    EXPECT_TRUE(downloads->model().index(failed).data(Qt::ToolTipRole).toString().contains(reason));
}

// The local server could not start because another program holds its port on 127.0.0.1. After
// the first alert was dismissed, every way a person has to copy a feed's link tells them again
// that the server is not running, rather than doing nothing.
TEST_F(RoadWhatFailed, EveryCopyLinkTellsThatTheServerIsNotRunning)
{
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, 0));
    serverPort = squatter.serverPort();
    preferences.setHasCompletedOnboarding(true);
    preferences.setPreferredPodcastApp(PreferredPodcastApp::applePodcasts);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);
    QMessageBox* first = alertShown(*mainWindow(), QStringLiteral("serverError"));
    ASSERT_NE(first, nullptr);
    first->accept();
    settle();
    ASSERT_EQ(mainWindow()->findChild<QMessageBox*>(QStringLiteral("serverError")), nullptr);

    PodcastFeed* feed = app().findOrCreateFeed(QStringLiteral("Harbour Talks"));
    app().setSelectedFeedID(feed->id());
    settle();
    FeedHeader& header = mainWindow()->feedDetail().header();
    Sidebar& sidebar = mainWindow()->sidebar();

    const auto copyFromSidebarMenu = [&] {
        int row = 0;
        while (row < sidebar.list().model()->rowCount() &&
               !sidebar.list().model()->index(row, 0).data().toString().contains(QStringLiteral("Harbour Talks"))) {
            ++row;
        }
        ASSERT_LT(row, sidebar.list().model()->rowCount());
        QTimer::singleShot(0, [] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            for (QAction* action : menu->actions()) {
                if (action->text() == QStringLiteral("Copy Podcast Link")) {
                    menu->close();
                    action->trigger();
                    return;
                }
            }
            menu->close();
            ADD_FAILURE() << "the feed's menu offers no Copy Podcast Link";
        });
        const QRect place = sidebar.list().visualRect(sidebar.list().model()->index(row, 0));
        Q_EMIT sidebar.list().customContextMenuRequested(place.center());
    };
    const std::vector<std::pair<QString, std::function<void()>>> entries{
        {QStringLiteral("the header's Copy Link"), [&] { header.copyLinkButton().click(); }},
        {QStringLiteral("the header's podcast app link"), [&] {
             ASSERT_TRUE(header.appLinkButton().isVisible());
             header.appLinkButton().click();
         }},
        {QStringLiteral("the feed's menu in the sidebar"), copyFromSidebarMenu},
        {QStringLiteral("the local link of a feed that is also online"), [&] {
             feed->setIsOnline(true);
             app().saveContext();
             settle();
             ASSERT_TRUE(header.localLinksButton().isVisible());
             for (QAction* action : header.localLinksButton().menu()->actions()) {
                 if (action->objectName() == QLatin1String("copyLocalLink")) {
                     action->trigger();
                 }
             }
         }},
    };
    for (const auto& [entry, copy] : entries) {
        SCOPED_TRACE(entry.toStdString());
        const int writes = clipboard.writes;
        copy();
        QMessageBox* told = alertShown(*mainWindow(), QStringLiteral("serverError"));
        ASSERT_NE(told, nullptr) << "nothing was said";
        EXPECT_TRUE(told->text().contains(QStringLiteral("port %1").arg(serverPort))) << told->text().toStdString();
        EXPECT_EQ(clipboard.writes, writes) << "no link to a server that is not running is copied";
        told->accept();
        settle();
    }
}

// A pasted link whose first download fails: the feed the paste made for the video's channel goes
// again, from the sidebar, from disk and from the server, as when the download is cancelled;
// the person is told why by an alert and by the failed row in Downloads & Processing.
TEST_F(RoadWhatFailed, AFailedFirstDownloadOfAPastedLinkRemovesTheFeedItMadeAndSaysWhy)
{
    const QJsonObject failingDownload{
        {QStringLiteral("arg"), QStringLiteral("-o")},
        {QStringLiteral("stdout"), QJsonArray{}},
        {QStringLiteral("exit"), 1},
        {QStringLiteral("stderr"), QStringLiteral("ERROR: [youtube] abcdefghijk: Video unavailable. This video "
                                                  "has been removed by the uploader")}};
    setScenario(videoMetadata(QStringLiteral("Supercell Over Kansas")), {}, {},
                QJsonObject{{QStringLiteral("when"), QJsonArray{failingDownload}}});
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);
    pasteLink(QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"));

    // The paste makes a feed for the video's channel; where it lives is noted while it does.
    PodcastFeed* made = nullptr;
    ASSERT_TRUE(runUntil([&] { return (made = feedTitled(QStringLiteral("Test Channel"))) != nullptr; }));
    const QString document = library.filePath(made->feedFileName());
    const QString folder = StorageLayout::feedFolder(library.path(), made->slug());
    const QString served = QStringLiteral("http://127.0.0.1:%1%2")
                               .arg(app().server().port())
                               .arg(app().localFeedURL(*made).path(QUrl::FullyEncoded));
    DownloadQueue& queue = app().downloads().downloadQueue();
    ASSERT_TRUE(runUntil([&] {
        return !queue.jobs().isEmpty() && queue.jobs().front()->phase().kind == DownloadJob::Phase::Kind::failed;
    }));

    ASSERT_TRUE(runUntil([&] { return feedTitled(QStringLiteral("Test Channel")) == nullptr; }))
        << "the empty feed stays";
    settle();
    const QAbstractItemModel& sidebar = *mainWindow()->sidebar().list().model();
    for (int row = 0; row < sidebar.rowCount(); ++row) {
        EXPECT_FALSE(sidebar.index(row, 0).data().toString().contains(QStringLiteral("Test Channel")));
    }
    TestSupport::await(app().feedWritesFinished());
    EXPECT_FALSE(QFileInfo::exists(document));
    EXPECT_FALSE(QFileInfo::exists(folder));
    const TestSupport::ProcessResult curl = ImportFixture::runWhileServing(
        QStringLiteral("curl"), {QStringLiteral("-sSf"), QStringLiteral("--max-time"), QStringLiteral("60"), served});
    EXPECT_NE(curl.exitCode, 0) << "the feed is still served";

    QMessageBox* told = alertShown(*mainWindow(), QStringLiteral("importError"));
    ASSERT_NE(told, nullptr) << "nothing was said";
    EXPECT_TRUE(told->text().contains(QStringLiteral("Video unavailable"))) << told->text().toStdString();
    DownloadsWindow* downloads = openDownloads();
    ASSERT_NE(downloads, nullptr);
    const int row = rowOfJob(*downloads, queue.jobs().front()->id());
    ASSERT_GE(row, 0);
    EXPECT_TRUE(downloads->model()
                    .index(row)
                    .data(DownloadsModel::FailureRole)
                    .toString()
                    .contains(QStringLiteral("Video unavailable")));

    // The failed row still names the feed the link went to, also after a restart.
    const auto subtitleOfTheFailure = [&](DownloadsWindow& window) {
        const int at = rowOfJob(window, queue.jobs().front()->id());
        return at < 0 ? QString() : window.model().index(at).data(DownloadsModel::SubtitleRole).toString();
    };
    EXPECT_TRUE(subtitleOfTheFailure(*downloads).startsWith(QStringLiteral("Test Channel ·")))
        << subtitleOfTheFailure(*downloads).toStdString();
    told->close();
    TestSupport::await(app().feedWritesFinished());
    restart();
    DownloadQueue& restored = app().downloads().downloadQueue();
    ASSERT_EQ(restored.jobs().size(), 1);
    downloads = openDownloads();
    ASSERT_NE(downloads, nullptr);
    const int again = rowOfJob(*downloads, restored.jobs().front()->id());
    ASSERT_GE(again, 0);
    const QString subtitle = downloads->model().index(again).data(DownloadsModel::SubtitleRole).toString();
    EXPECT_TRUE(subtitle.startsWith(QStringLiteral("Test Channel ·"))) << subtitle.toStdString();
}

// A pasted link downloaded as a sound, a minute of AAC at a low rate, on a disk that takes the
// download but not the MP3 it is converted to: the failed row and the alert say that the sound
// could not be written to the episode's folder and why, in the words an extraction's failed
// write uses, after what could not be converted.
TEST_F(RoadWhatFailed, ADownloadsConversionTheDiskTakesNoMoreOfIsToldAsAFailedWriteIntoItsFolder)
{
    const QString talk = TestSupport::fixtureMedia(
        QStringLiteral("road-low-rate-minute.m4a"),
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("sine=frequency=440:sample_rate=22050:duration=60"), QStringLiteral("-ac"),
         QStringLiteral("1"), QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
         QStringLiteral("16k")});
    // The MP3 at 192 kbit/s takes about 1.4 MB.
    constexpr qint64 kRoom = 600'000;
    ASSERT_LT(QFileInfo(talk).size(), kRoom / 2);
    setScenario(videoMetadata(QStringLiteral("Supercell Over Kansas")), talk, QStringLiteral("m4a"));
    TestSupport::FileSizeLimit limit(kRoom);
    PodcastFeed* storms = pasteTheVideoIntoStormClips();
    ASSERT_NE(storms, nullptr);
    DownloadQueue& queue = app().downloads().downloadQueue();
    ASSERT_TRUE(runUntil([&] {
        return !queue.jobs().isEmpty() && queue.jobs().front()->phase().isFinished() && jobsSettled();
    }));
    limit.lift();

    const DownloadJobPtr job = queue.jobs().front();
    ASSERT_EQ(job->phase().kind, DownloadJob::Phase::Kind::failed);
    const QString told = job->phase().message.value_or(QString());
    EXPECT_TRUE(conversionTooLarge(QStringLiteral("Supercell Over Kansas.m4a"), QStringLiteral("MP3"),
                                   StorageLayout::feedFolder(library.path(), storms->slug()))
                    .match(told)
                    .hasMatch())
        << told.toStdString();
    DownloadsWindow* downloads = openDownloads();
    ASSERT_NE(downloads, nullptr);
    const int row = rowOfJob(*downloads, job->id());
    ASSERT_GE(row, 0);
    EXPECT_EQ(downloads->model().index(row).data(DownloadsModel::FailureRole).toString(), told);
    EXPECT_TRUE(episodes().empty());
}

// A person's minute of video whose sound MPEG-4 players do not take (Opus), dropped on a disk that
// takes the copy but not the re-encoded MPEG-4 it becomes: the alert says that the video could
// not be written to the episode's folder and why, and no episode comes of it.
TEST_F(RoadWhatFailed, AnImportedVideosConversionTheDiskTakesNoMoreOfIsToldAsAFailedWriteIntoItsFolder)
{
    const QString take = TestSupport::fixtureMedia(
        QStringLiteral("road-opus-minute.mkv"),
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("color=c=blue:size=160x96:rate=10:duration=60"), QStringLiteral("-f"), QStringLiteral("lavfi"),
         QStringLiteral("-i"), QStringLiteral("sine=frequency=300:duration=60"), QStringLiteral("-c:v"),
         QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-crf"),
         QStringLiteral("40"), QStringLiteral("-c:a"), QStringLiteral("libopus"), QStringLiteral("-b:a"),
         QStringLiteral("6k"), QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-shortest")});
    const QString dropped = scratch.filePath(QStringLiteral("Harbour Take.mkv"));
    ASSERT_TRUE(QFile::copy(take, dropped));
    // Its sound re-encoded as AAC at 192 kbit/s takes about 1.4 MB.
    constexpr qint64 kRoom = 600'000;
    ASSERT_LT(QFileInfo(dropped).size(), kRoom / 2);
    const std::optional<ToldOfADrop> told = dropWhileTheDiskTakesNoMoreThan(dropped, kRoom);
    ASSERT_TRUE(told) << "nothing was said";
    const QString& text = told->text;
    EXPECT_TRUE(text.startsWith(QStringLiteral("Couldn't import “Harbour Take.mkv”: "))) << text.toStdString();
    EXPECT_TRUE(conversionTooLarge(QStringLiteral("Harbour Take.mkv"), QStringLiteral("MP4"), told->feedFolder)
                    .match(text)
                    .hasMatch())
        << text.toStdString();
    EXPECT_TRUE(episodes().empty());
}

// A sound that needs no conversion is copied in as it is; when the disk takes no more of the copy,
// the person is told the folder it was going into and why, not the name of a half-made file.
TEST_F(RoadWhatFailed, AnImportedSoundsCopyTheDiskTakesNoMoreOfIsToldAsAFailedWriteIntoItsFolder)
{
    const QString wav = scratch.filePath(QStringLiteral("talk.wav"));
    const auto made = TestSupport::runProcess(
        QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                   QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                   QStringLiteral("sine=frequency=300:duration=60"), wav});
    ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    const QString dropped = scratch.filePath(QStringLiteral("Harbour Talk.mp3"));
    const auto encoded = TestSupport::runProcess(
        QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("160"), wav, dropped});
    ASSERT_EQ(encoded.exitCode, 0) << encoded.standardError.toStdString();
    constexpr qint64 kRoom = 600'000;
    ASSERT_GT(QFileInfo(dropped).size(), kRoom);
    const std::optional<ToldOfADrop> told = dropWhileTheDiskTakesNoMoreThan(dropped, kRoom);
    ASSERT_TRUE(told) << "nothing was said";
    const QRegularExpression expected(
        QStringLiteral("^Couldn't import “Harbour Talk\\.mp3”: Could not write to %1/[0-9a-fA-F-]{36}: %2\\.$")
            .arg(QRegularExpression::escape(QDir::toNativeSeparators(told->feedFolder)),
                 QRegularExpression::escape(QString::fromLocal8Bit(std::strerror(EFBIG)))));
    EXPECT_TRUE(expected.match(told->text).hasMatch()) << told->text.toStdString();
    EXPECT_TRUE(episodes().empty());
    EXPECT_TRUE(QDir(told->feedFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

// How the second of two first downloads of a new channel ends, the first having failed.
struct SecondFirstDownload {
    const char* name;
    bool fails;
};

void PrintTo(const SecondFirstDownload& second, std::ostream* out)
{
    *out << second.name;
}

class RoadWhatFailedSecondPaste : public RoadWhatFailed, public testing::WithParamInterface<SecondFirstDownload> {};

INSTANTIATE_TEST_SUITE_P(
    HowItEnds, RoadWhatFailedSecondPaste,
    testing::Values(SecondFirstDownload{"Fails", true}, SecondFirstDownload{"Succeeds", false}),
    [](const testing::TestParamInfo<SecondFirstDownload>& info) { return std::string(info.param.name); });

// Two videos of a channel the library did not know, pasted one after the other with no feed picked
// (the first paste made the channel's feed, the second is queued into it), and the first download
// fails while the program runs: the feed waits for the second. When that one fails too, the empty
// feed goes with its subscription, folder and served document; when it brings its episode, the
// feed stays with it.
TEST_P(RoadWhatFailedSecondPaste, TheFeedTwoFirstPastesMadeGoesOnlyWhenBothFail)
{
    QTemporaryDir gates;
    ASSERT_TRUE(gates.isValid());
    const QString firstGate = gates.filePath(QStringLiteral("first"));
    const QString secondGate = gates.filePath(QStringLiteral("second"));
    const auto gatedDownload = [](const QString& videoID, const QString& gate, bool fails) {
        QJsonObject run{{QStringLiteral("args"), QJsonArray{QStringLiteral("-o"), videoID}},
                        {QStringLiteral("download_gate"), gate}};
        if (fails) {
            run.insert(QStringLiteral("stdout"), QJsonArray{});
            run.insert(QStringLiteral("exit"), 1);
            run.insert(QStringLiteral("stderr"), QStringLiteral("ERROR: [youtube] %1: Video unavailable").arg(videoID));
        }
        return run;
    };
    setScenario(videoMetadata(QStringLiteral("Supercell Over Kansas")), ImportFixture::sineM4a(),
                QStringLiteral("m4a"),
                QJsonObject{{QStringLiteral("when"),
                             QJsonArray{gatedDownload(QStringLiteral("failFFFFFFF"), firstGate, true),
                                        gatedDownload(QStringLiteral("thenGGGGGGG"), secondGate, GetParam().fails)}}});
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);
    pasteLink(QStringLiteral("https://www.youtube.com/watch?v=failFFFFFFF"));
    PodcastFeed* made = nullptr;
    ASSERT_TRUE(runUntil([&] { return (made = feedTitled(QStringLiteral("Test Channel"))) != nullptr; }));
    const QUuid feedID = made->id();
    const QString document = library.filePath(made->feedFileName());
    const QString folder = StorageLayout::feedFolder(library.path(), made->slug());
    const QString served = QStringLiteral("http://127.0.0.1:%1%2")
                               .arg(app().server().port())
                               .arg(app().localFeedURL(*made).path(QUrl::FullyEncoded));
    pasteLink(QStringLiteral("https://www.youtube.com/watch?v=thenGGGGGGG"));
    DownloadQueue& queue = app().downloads().downloadQueue();
    ASSERT_TRUE(runUntil([&] { return app().downloads().activeJobCount() == 2; })) << "the second video is queued";
    const auto jobOf = [&](const QString& videoID) {
        for (const DownloadJobPtr& job : queue.jobs()) {
            if (job->sourceID() == videoID) {
                return job;
            }
        }
        return DownloadJobPtr();
    };
    const DownloadJobPtr first = jobOf(QStringLiteral("failFFFFFFF"));
    const DownloadJobPtr second = jobOf(QStringLiteral("thenGGGGGGG"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->feedID(), feedID) << "the second paste went to another feed";

    TestSupport::writeFile(firstGate, "open");
    ASSERT_TRUE(runUntil([&] { return first->phase().kind == DownloadJob::Phase::Kind::failed; }));
    settle();
    EXPECT_NE(app().context().object<PodcastFeed>(feedID), nullptr) << "the feed went while the second download ran";

    TestSupport::writeFile(secondGate, "open");
    ASSERT_TRUE(runUntil([&] { return !second->isActive(); }));
    settle();
    TestSupport::await(app().feedWritesFinished());
    if (GetParam().fails) {
        ASSERT_EQ(second->phase().kind, DownloadJob::Phase::Kind::failed);
        EXPECT_TRUE(runUntil([&] { return app().context().object<PodcastFeed>(feedID) == nullptr; }))
            << "the feed the pastes made stays";
        EXPECT_TRUE(app().context().fetch<ChannelSubscription>().empty()) << "its subscription stays";
        TestSupport::await(app().feedWritesFinished());
        EXPECT_FALSE(QFileInfo::exists(document));
        EXPECT_FALSE(QFileInfo::exists(folder));
        const TestSupport::ProcessResult curl = ImportFixture::runWhileServing(
            QStringLiteral("curl"), {QStringLiteral("-sSf"), QStringLiteral("--max-time"), QStringLiteral("60"), served});
        EXPECT_NE(curl.exitCode, 0) << "the feed is still served";
        return;
    }
    const PodcastFeed* kept = app().context().object<PodcastFeed>(feedID);
    ASSERT_NE(kept, nullptr) << "the feed went with the first failure although the second brought an episode";
    ASSERT_TRUE(runUntil([&] { return kept->episodes().size() == 1; }));
    EXPECT_EQ(app().context().fetch<ChannelSubscription>().size(), 1u);
    EXPECT_TRUE(runUntil([&] { return QFileInfo::exists(document); })) << "its document is not written";
    const TestSupport::ProcessResult curl = ImportFixture::runWhileServing(
        QStringLiteral("curl"), {QStringLiteral("-sSf"), QStringLiteral("--max-time"), QStringLiteral("60"), served});
    EXPECT_EQ(curl.exitCode, 0) << "the feed is not served";
}

// Dropped files that cannot become episodes are told where they were dropped, each by its name
// and why; the others of the same drop arrive as usual. A failure while the message is up is
// added to it.
TEST_F(RoadWhatFailed, DroppedFilesThatCannotBeImportedAreToldByNameWithTheirReason)
{
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);
    const QString notes = scratch.filePath(QStringLiteral("Show notes.txt"));
    TestSupport::writeFile(notes, "Not a recording at all.");
    const QString gone = scratch.filePath(QStringLiteral("Moved Away.mp3"));
    const QString folder = scratch.filePath(QStringLiteral("Season Two"));
    QDir().mkpath(folder);
    const QString good = scratch.filePath(QStringLiteral("Good Take.mp3"));
    ASSERT_TRUE(QFile::copy(RoadFixture::toneMp3(2), good));
    // A saved web page under a sound's name, longer than FFmpeg looks for a first MP3 frame.
    const QString page = scratch.filePath(QStringLiteral("Saved Page.mp3"));
    TestSupport::writeFile(page, "<!DOCTYPE html><html><body>" +
                                     QByteArray("<p>Sign in to go on listening.</p>\n").repeated(3000) +
                                     "</body></html>");

    const auto drop = [&](const QStringList& paths) { return RoadFixture::dropFiles(*mainWindow(), paths); };
    ASSERT_TRUE(drop({notes, good, page, gone}));
    ASSERT_TRUE(runUntil([&] { return episodes().size() == 1 && app().pendingImports() == 0; }));
    EXPECT_EQ(episodes().front()->title(), QStringLiteral("Good Take"));
    QMessageBox* told = alertShown(*mainWindow(), QStringLiteral("importError"));
    ASSERT_NE(told, nullptr) << "nothing was said";
    ASSERT_TRUE(runUntil([&] { return told->text().contains(QStringLiteral("Moved Away.mp3")); }))
        << told->text().toStdString();
    // The files of a drop are imported one after another: the page's turn has passed.
    EXPECT_EQ(episodes().size(), 1u) << "the saved page became an episode";
    EXPECT_TRUE(told->text().contains(QStringLiteral("Saved Page.mp3 is not an audio or video file.")))
        << told->text().toStdString();
    EXPECT_TRUE(told->text().startsWith(
        QStringLiteral("Couldn't import “Show notes.txt”: Show notes.txt is not an audio or video file.")))
        << told->text().toStdString();

    // Another drop while the message is up: its failure is added, not lost behind it.
    ASSERT_TRUE(drop({folder}));
    ASSERT_TRUE(runUntil([&] { return told->text().contains(QStringLiteral("Season Two")); }))
        << told->text().toStdString();
    EXPECT_TRUE(told->text().contains(QStringLiteral("Show notes.txt"))) << told->text().toStdString();
    EXPECT_EQ(mainWindow()->findChildren<QMessageBox*>(QStringLiteral("importError")).size(), 1);
}

// Forty dropped files that cannot be imported: the message that tells them fits the screen, its
// button within reach, and names every one of them, the first few at once and all in its details.
TEST_F(RoadWhatFailed, ManyDroppedFilesThatCannotBeImportedAreToldInAMessageThatFitsTheScreen)
{
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);
    QStringList dropped;
    for (int i = 1; i <= 40; ++i) {
        dropped.append(scratch.filePath(QStringLiteral("Notes %1.txt").arg(i)));
        TestSupport::writeFile(dropped.back(), "Not a recording at all.");
    }
    ASSERT_TRUE(RoadFixture::dropFiles(*mainWindow(), dropped));
    QMessageBox* told = alertShown(*mainWindow(), QStringLiteral("importError"));
    ASSERT_NE(told, nullptr) << "nothing was said";
    ASSERT_TRUE(runUntil([&] { return (told->text() + told->detailedText()).contains(QStringLiteral("“Notes 40.txt”")); }))
        << told->text().toStdString();
    const int room = told->screen()->availableGeometry().height();
    EXPECT_LE(told->sizeHint().height(), room) << told->text().toStdString();
    EXPECT_TRUE(told->text().startsWith(QStringLiteral("Couldn't import “Notes 1.txt”:"))) << told->text().toStdString();
    EXPECT_TRUE(told->text().endsWith(QStringLiteral("…and 35 more."))) << told->text().toStdString();
    for (const QString& path : dropped) {
        EXPECT_TRUE(told->detailedText().contains(QStringLiteral("“%1”").arg(QFileInfo(path).fileName())))
            << path.toStdString();
    }
}

// Text that is no link, pasted with the import bar's paste button as a person does who copied a
// page of notes instead of a link: the message that says it cannot be imported fits the screen,
// its button within reach, and names the text by its beginning on one line.
TEST_F(RoadWhatFailed, ALongTextPastedInPlaceOfALinkIsToldInAMessageThatFitsTheScreen)
{
    const QString sentence = QStringLiteral("Roses want sun and water, and the beds want turning before frost. ");
    struct Case {
        const char* name;
        QString pasted;
    };
    const QList<Case> cases = {
        {"one long paragraph", sentence.repeated(1500)},
        {"many short lines", (sentence.trimmed() + QLatin1Char('\n')).repeated(1500)},
    };
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pasteLink(c.pasted);
        QMessageBox* told = alertShown(*mainWindow(), QStringLiteral("importError"));
        ASSERT_NE(told, nullptr) << "nothing was said";
        ASSERT_TRUE(runUntil([&] { return app().pendingImports() == 0; }));
        const QRect room = told->screen()->availableGeometry();
        EXPECT_LE(told->sizeHint().height(), room.height()) << told->text().left(400).toStdString();
        EXPECT_LE(told->sizeHint().width(), room.width());
        const QString first = told->text().section(QLatin1Char('\n'), 0, 0);
        EXPECT_TRUE(first.startsWith(QStringLiteral("Couldn't import Roses want sun and water"))) << first.left(400).toStdString();
        told->done(QMessageBox::Ok);
        ASSERT_TRUE(runUntil([&] { return !mainWindow()->findChild<QMessageBox*>(QStringLiteral("importError")); }));
    }
}

// Text that is no link, pasted as above, is named in its message whole up to 160 UTF-16 units
// and cut in the middle beyond that; the cut never parts a character written as a surrogate pair
// or a letter from its combining accent, on either side of the "…".
TEST_F(RoadWhatFailed, APastedTextIsNamedWholeUpTo160UnitsAndCutOnlyBetweenWholeCharacters)
{
    // Words of ASCII, exactly `units` long, ending in a full stop so that no blank is trimmed.
    const auto words = [](qsizetype units) {
        return QStringLiteral("Roses want sun and water, and the beds want turning before frost ").repeated(4).left(units - 1) +
               QLatin1Char('.');
    };
    const QString smile = QStringLiteral("\U0001F600");
    const QString accented = QStringLiteral("e\u0301");
    struct Case {
        const char* name;
        QString pasted;
    };
    // Beyond 160 units, the first 119 and the last 40 are kept, less whatever part of a
    // character lies across those places.
    const QList<Case> cases = {
        {"160 units, the last a surrogate pair", words(158) + smile},
        {"161 units, a surrogate pair across the kept beginning's end", words(118) + smile + words(41)},
        {"161 units, an accent at the kept end's start", words(120) + accented + words(39)},
        {"161 units, a surrogate pair across the kept end's start", words(120) + smile + words(39)},
    };
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(c.pasted.size(), 160);
        ASSERT_LE(c.pasted.size(), 161);
        pasteLink(c.pasted);
        QMessageBox* told = alertShown(*mainWindow(), QStringLiteral("importError"));
        ASSERT_NE(told, nullptr) << "nothing was said";
        ASSERT_TRUE(runUntil([&] { return app().pendingImports() == 0; }));
        const QString first = told->text().section(QLatin1Char('\n'), 0, 0);
        const QString lead = QStringLiteral("Couldn't import ");
        ASSERT_TRUE(first.startsWith(lead)) << first.toStdString();
        const QString named = first.mid(lead.size(), first.lastIndexOf(QStringLiteral(": ")) - lead.size());
        if (c.pasted.size() <= 160) {
            EXPECT_EQ(named, c.pasted);
        } else {
            const qsizetype cut = named.indexOf(QStringLiteral("…"));
            ASSERT_GT(cut, 0) << named.toStdString();
            const QString head = named.left(cut);
            const QString tail = named.mid(cut + 1);
            EXPECT_TRUE(c.pasted.startsWith(head) && c.pasted.endsWith(tail)) << named.toStdString();
            QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, c.pasted);
            characters.setPosition(head.size());
            EXPECT_TRUE(characters.isAtBoundary()) << "the beginning ends inside a character: " << named.toStdString();
            characters.setPosition(c.pasted.size() - tail.size());
            EXPECT_TRUE(characters.isAtBoundary()) << "the end starts inside a character: " << named.toStdString();
        }
        told->done(QMessageBox::Ok);
        ASSERT_TRUE(runUntil([&] { return !mainWindow()->findChild<QMessageBox*>(QStringLiteral("importError")); }));
    }
}

// An OPML list of seven feeds of which none can be added: the message names the first few and
// holds every one of them, with its address, in its details, as the message of dropped files does.
TEST_F(RoadWhatFailed, EveryFeedOfAnOPMLListThatCannotBeAddedCanBeRead)
{
    TestSupport::FakeHttpServer shows;
    // The first show answers last: the message still names the feeds in the list's order.
    shows.setHandler([](const TestSupport::FakeHttpServer::Request& request) {
        TestSupport::FakeHttpServer::Response gone = TestSupport::FakeHttpServer::text(404, "Not Found");
        if (request.target.endsWith("/show-1.xml")) {
            gone.delayMs = 1500;
        }
        return gone;
    });
    QStringList addresses;
    QString outlines;
    for (int i = 1; i <= 7; ++i) {
        addresses.append(shows.baseUrl() + QStringLiteral("/gone/show-%1.xml").arg(i));
        outlines += QStringLiteral("<outline type=\"rss\" text=\"Show %1\" xmlUrl=\"%2\"/>\n").arg(i).arg(addresses.back());
    }
    const QString list = scratch.filePath(QStringLiteral("Shows.opml"));
    TestSupport::writeFile(list, (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<opml version=\"2.0\">"
                                                 "<head><title>Shows</title></head><body>\n") +
                                  outlines + QStringLiteral("</body></opml>\n"))
                                     .toUtf8());
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);
    fileDialogs.queueReply({list});
    app().importOPML();

    QMessageBox* told = alertShown(*mainWindow(), QStringLiteral("importError"));
    ASSERT_NE(told, nullptr) << "nothing was said";
    EXPECT_TRUE(told->text().startsWith(QStringLiteral("None of the 7 feeds in the list could be added.")))
        << told->text().toStdString();
    EXPECT_TRUE(told->text().contains(addresses.first())) << told->text().toStdString();
    EXPECT_TRUE(told->text().endsWith(QStringLiteral("…and 3 more."))) << told->text().toStdString();
    for (const QString& address : addresses) {
        EXPECT_TRUE(told->detailedText().contains(address)) << address.toStdString();
    }
}

// A link to a video the library holds as audio, pasted again with Video chosen: the episode is
// selected and gets the video it lacked, by a download listed like any other. Pasted once more,
// with nothing left to add, the person is told where the video is.
TEST_F(RoadWhatFailed, PastingAVideoTheLibraryHoldsShowsItAndAddsTheFormatItLacks)
{
    const QJsonObject videoRuns{
        {QStringLiteral("arg"), QStringLiteral("bestvideo")},
        {QStringLiteral("copy"), QJsonArray{QJsonObject{{QStringLiteral("from"), ImportFixture::smallMkv()},
                                                        {QStringLiteral("ext"), QStringLiteral("mkv")}}}}};
    setScenario(videoMetadata(QStringLiteral("Supercell Over Kansas")), ImportFixture::sineM4a(), QStringLiteral("m4a"),
                QJsonObject{{QStringLiteral("when"), QJsonArray{videoRuns}}});
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);
    const QString link = QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk");
    pasteLink(link);
    ASSERT_TRUE(runUntil([&] { return episodes().size() == 1 && jobsSettled(); }));
    Episode* episode = episodes().front();
    const QUuid episodeID = episode->id();
    ASSERT_TRUE(episode->audioFileName());
    ASSERT_FALSE(episode->videoFileName());
    // The person looks at another feed meanwhile.
    PodcastFeed* elsewhere = app().findOrCreateFeed(QStringLiteral("Elsewhere"));
    app().setSelectedFeedID(elsewhere->id());
    app().setSelectedEpisodeIDs({});
    settle();

    QComboBox& format = mainWindow()->feedDetail().importBar().formatPicker();
    const int video = format.findText(QStringLiteral("Video"));
    format.setCurrentIndex(video);
    Q_EMIT format.activated(video);
    ASSERT_EQ(app().importFormat(), ImportFormat::video);
    pasteLink(link);
    DownloadQueue& queue = app().downloads().downloadQueue();
    const auto videoJob = [&] {
        for (const DownloadJobPtr& job : queue.jobs()) {
            if (job->sourceID() == QLatin1String("abcdefghijk") && job->format() == ImportFormat::video) {
                return job;
            }
        }
        return DownloadJobPtr();
    };
    ASSERT_TRUE(runUntil([&] { return videoJob() != nullptr; })) << "nothing was queued";
    EXPECT_EQ(app().selectedFeedID(), episode->feed()->id());
    EXPECT_EQ(app().selectedEpisodeIDs(), QSet<QUuid>{episodeID});
    // The downloaded video takes its place once it is measured and cut as the sound was.
    ASSERT_TRUE(runUntil([&] {
        const Episode* found = app().context().object<Episode>(episodeID);
        return jobsSettled() && found && !app().isFetchingVideoVersion(*found);
    }));
    episode = app().context().object<Episode>(episodeID);
    ASSERT_NE(episode, nullptr);
    EXPECT_TRUE(episode->videoFileName()) << videoJob()->phase().message.value_or(QString()).toStdString();
    EXPECT_TRUE(episode->audioFileName());
    EXPECT_EQ(episodes().size(), 1u);

    app().setSelectedFeedID(elsewhere->id());
    settle();
    pasteLink(link);
    QMessageBox* told = alertShown(*mainWindow(), QStringLiteral("importError"));
    ASSERT_NE(told, nullptr) << "nothing was said";
    EXPECT_TRUE(told->text().contains(QStringLiteral("already in your library"))) << told->text().toStdString();
    EXPECT_TRUE(told->text().contains(QStringLiteral("Supercell Over Kansas"))) << told->text().toStdString();
    EXPECT_EQ(app().selectedEpisodeIDs(), QSet<QUuid>{episodeID});
    EXPECT_EQ(episodes().size(), 1u);
}

// A podcast episode whose file answered 404: its failed row is there again after a restart, in
// Downloads & Processing and in the feed's episode list, until the person acts on it. Retry,
// once the publisher has mended the file, brings the episode, and nothing is told any more.
TEST_F(RoadWhatFailed, AFailedEpisodeDownloadIsToldAgainAfterARestartUntilItIsRetried)
{
    TestSupport::FakeHttpServer shows;
    bool mended = false;
    const QString feedAddress = shows.baseUrl() + QStringLiteral("/storms.xml");
    shows.setHandler([&](const TestSupport::FakeHttpServer::Request& request) {
        return stormChasersAnswer(shows, request.url().path(), mended);
    });
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);
    ImportBar& bar = searchDirectory(feedAddress);
    QTest::keyClick(&bar.searchField(), Qt::Key_Return);
    const auto failedJob = [&]() -> DownloadJobPtr {
        for (const DownloadJobPtr& job : app().downloads().downloadQueue().jobs()) {
            if (job->phase().kind == DownloadJob::Phase::Kind::failed) {
                return job;
            }
        }
        return nullptr;
    };
    ASSERT_TRUE(runUntil([&] { return failedJob() != nullptr && jobsSettled(); }));
    // Told as what came back and what to do, not as a bare status.
    const QString reason = failedJob()->phase().message.value_or(QString());
    EXPECT_TRUE(reason.startsWith(QStringLiteral("The server answered HTTP 404 instead of the episode’s file.")) &&
                reason.contains(QStringLiteral("Retry later")))
        << reason.toStdString();
    TestSupport::await(app().feedWritesFinished());

    restart();
    PodcastFeed* show = feedTitled(QStringLiteral("Storm Chasers"));
    ASSERT_NE(show, nullptr);
    ASSERT_NE(failedJob(), nullptr) << "the failure is no longer told";
    EXPECT_EQ(failedJob()->title(), QStringLiteral("Hail Season"));
    EXPECT_EQ(failedJob()->phase().message, reason);
    // The red row in the feed's episode list.
    app().setSelectedFeedID(show->id());
    settle();
    QListView& list = mainWindow()->feedDetail().episodeList().list();
    ASSERT_TRUE(runUntil([&] {
        return list.model()->rowCount() == 1 && list.model()->index(0, 0).data(EpisodeListModel::FailedRole).toBool();
    }));
    // And in Downloads & Processing, where the person tries it again.
    DownloadsWindow* downloads = openDownloads();
    ASSERT_NE(downloads, nullptr);
    const int row = rowOfJob(*downloads, failedJob()->id());
    ASSERT_GE(row, 0);
    EXPECT_EQ(downloads->model().index(row).data(DownloadsModel::FailureRole).toString(), reason);
    ASSERT_TRUE(downloads->model().index(row).data(DownloadsModel::RetryableRole).toBool());
    mended = true;
    downloads->model().retryJobAt(row);
    ASSERT_TRUE(runUntil([&] { return episodes().size() == 1 && jobsSettled(); }));
    EXPECT_EQ(episodes().front()->title(), QStringLiteral("Hail Season"));
    EXPECT_GT(episodes().front()->audioByteLength(), 0);
    EXPECT_EQ(failedJob(), nullptr);

    TestSupport::await(app().feedWritesFinished());
    restart();
    EXPECT_EQ(failedJob(), nullptr) << "a failure told again after it was mended";
}

// Podcast episodes whose server closes the connection without answering, or whose address no
// server listens at: their red rows, in the feed's list and in Downloads & Processing, say what
// happened and where in words a person reads, not the socket's state ("Connection closed",
// "Connection refused"). Subscribing to a feed whose server closes the connection says it in the
// same words.
TEST_F(RoadWhatFailed, AConnectionClosedOrRefusedIsToldOnThePodcastsRowsInWordsAPersonReads)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 closedPort = probe.serverPort();
    probe.close();
    TestSupport::FakeHttpServer shows;
    shows.setHandler([&](const TestSupport::FakeHttpServer::Request& request) {
        const QString path = request.url().path();
        const auto show = [](const QString& title, const QString& enclosure) {
            return TestSupport::FakeHttpServer::text(
                200,
                RoadFixture::podcastFeedXML(title, RoadFixture::podcastItemXML(title + QStringLiteral("-1"),
                                                                               QStringLiteral("Pilot"), enclosure,
                                                                               QStringLiteral("Sun, 01 Mar 2026 08:00:00 GMT"))),
                "application/rss+xml");
        };
        if (path == QLatin1String("/closing.xml")) {
            return show(QStringLiteral("Closing Time"), shows.baseUrl() + QStringLiteral("/media/pilot.mp3"));
        }
        if (path == QLatin1String("/refusing.xml")) {
            return show(QStringLiteral("Nobody Home"), QStringLiteral("http://127.0.0.1:%1/pilot.mp3").arg(closedPort));
        }
        TestSupport::FakeHttpServer::Response closes;
        closes.drop = true;
        return closes;
    });
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);

    const struct {
        const char* path;
        const char* show;
        QString told;
    } cases[] = {
        {"/closing.xml", "Closing Time", QStringLiteral("The server at 127.0.0.1 closed the connection without answering.")},
        {"/refusing.xml", "Nobody Home",
         QStringLiteral("Could not connect to the server at 127.0.0.1: it refused the connection.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.show);
        ImportBar& bar = searchDirectory(shows.baseUrl() + QString::fromUtf8(c.path));
        QTest::keyClick(&bar.searchField(), Qt::Key_Return);
        PodcastFeed* feed = nullptr;
        DownloadJobPtr failed;
        ASSERT_TRUE(runUntil([&] {
            feed = feedTitled(QString::fromUtf8(c.show));
            for (const DownloadJobPtr& job : app().downloads().downloadQueue().jobs()) {
                if (feed && job->feedID() == feed->id() && job->phase().kind == DownloadJob::Phase::Kind::failed) {
                    failed = job;
                }
            }
            return failed && jobsSettled();
        })) << "the episode's download did not fail";
        EXPECT_EQ(failed->phase().message.value_or(QString()).toStdString(), c.told.toStdString());

        // The red row in the feed's list.
        app().setSelectedFeedID(feed->id());
        settle();
        EpisodeListView& list = mainWindow()->feedDetail().episodeList();
        ASSERT_TRUE(runUntil([&] { return list.model().pendingCount() == 1; }));
        EXPECT_EQ(list.model().index(0).data(EpisodeListModel::StatusRole).toString().toStdString(),
                  c.told.toStdString());
        // And in Downloads & Processing.
        DownloadsWindow* downloads = openDownloads();
        ASSERT_NE(downloads, nullptr);
        const int row = rowOfJob(*downloads, failed->id());
        ASSERT_GE(row, 0);
        EXPECT_EQ(downloads->model().index(row).data(DownloadsModel::FailureRole).toString().toStdString(),
                  c.told.toStdString());
        downloads->accept();
        settle();
    }

    // A feed whose server closes the connection cannot be subscribed, and the person is told why.
    ImportBar& bar = searchDirectory(shows.baseUrl() + QStringLiteral("/gone.xml"));
    QTest::keyClick(&bar.searchField(), Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return app().importError().has_value(); }));
    EXPECT_TRUE(app().importError()->contains(
        QStringLiteral(": The server at 127.0.0.1 closed the connection without answering.")))
        << app().importError()->toStdString();
    EXPECT_FALSE(app().importError()->contains(QStringLiteral("Connection closed")))
        << app().importError()->toStdString();
}

// The chapter service answers with a reply that holds no chapters: the processing row says
// what came back and what to do about it.
TEST_F(RoadWhatFailed, AChapterReplyThatCannotBeReadIsToldInWordsThatSayWhatToDo)
{
    preferences.setHasCompletedOnboarding(true);
    preferences.setGenerateChaptersEnabled(true);
    speech.script = {{QStringLiteral("welcome to the weather hour"), 0, 2},
                     {QStringLiteral("now the long range forecast"), 12, 14}};
    chapterReply = R"({"candidates":[]})";
    startProgram();
    importThroughFileChooser({RoadFixture::toneMp3(24)});
    EpisodeProcessor& processor = program->processor();
    ASSERT_TRUE(runUntil(
        [&] { return processor.processingActivities().size() == 1 && processor.activeProcessingCount() == 0; }));
    DownloadsWindow* downloads = openDownloads();
    ASSERT_NE(downloads, nullptr);
    QString status;
    ASSERT_TRUE(runUntil([&] {
        for (int row = 0; row < downloads->model().rowCount(); ++row) {
            const QModelIndex index = downloads->model().index(row);
            if (index.data(DownloadsModel::KindRole).toInt() == int(DownloadsModel::Kind::activity)) {
                status = index.data(DownloadsModel::SubtitleRole).toString();
            }
        }
        return !status.isEmpty();
    }));
    EXPECT_TRUE(status.contains(QStringLiteral("The chapter service answered, but its reply held no chapters that "
                                               "could be read. Try again later")))
        << status.toStdString();
}

// Two-second music files, transcribed to a syllable each, are too short for two chapters: the
// chapter service, whose requests an hour are few, is not asked, and each row says why no
// chapters came.
TEST_F(RoadWhatFailed, RecordingsTooShortForTwoChaptersAreNotSentToTheChapterService)
{
    preferences.setHasCompletedOnboarding(true);
    preferences.setGenerateChaptersEnabled(true);
    speech.script = {{QStringLiteral("la"), 0, 0.5}};
    chapterReply =
        R"({"candidates":[{"content":{"parts":[{"text":"{\"chapters\":[{\"timestamp\":\"00:00\",\"title\":\"Welcome\"}]}"}]}}]})";
    startProgram();
    for (int hertz : {300, 400, 500}) {
        importThroughFileChooser({RoadFixture::toneMp3(2, hertz)});
    }
    EpisodeProcessor& processor = program->processor();
    ASSERT_TRUE(runUntil(
        [&] { return processor.processingActivities().size() == 3 && processor.activeProcessingCount() == 0; }));
    for (const TestSupport::FakeHttpServer::Request& request : chapterService.requests()) {
        EXPECT_NE(request.url().path(), QStringLiteral("/chapters")) << "a request was spent";
    }
    for (const auto& activity : processor.processingActivities()) {
        EXPECT_TRUE(
            processor.processingStatusText(*activity).contains(QStringLiteral("too short to divide into chapters")))
            << processor.processingStatusText(*activity).toStdString();
    }
}

// A video's download whose feed the person deleted while it ran: its row says the feed is gone
// and offers no Retry, which would bring back the feed and its channel subscription; after a
// restart it is not told again, and the feed stays deleted. A sync's failed download whose feed
// went is no more to be tried again than that.
TEST_F(RoadWhatFailed, ADownloadWhoseFeedThePersonDeletedIsNotTriedAgainNorToldAfterARestart)
{
    const QString gate = scratch.filePath(QStringLiteral("gate"));
    setScenario(videoMetadata(QStringLiteral("Supercell Over Kansas")), ImportFixture::sineM4a(), QStringLiteral("m4a"),
                QJsonObject{{QStringLiteral("download_gate"), gate}});
    PodcastFeed* storms = pasteTheVideoIntoStormClips();
    ASSERT_NE(storms, nullptr);
    DownloadQueue& queue = app().downloads().downloadQueue();
    ASSERT_TRUE(runUntil([&] {
        return queue.jobs().size() == 1 && queue.jobs().front()->phase().kind == DownloadJob::Phase::Kind::downloading;
    }));
    const DownloadJobPtr job = queue.jobs().front();
    app().deleteFeed(storms);
    TestSupport::writeFile(gate, "open");
    ASSERT_TRUE(runUntil([&] { return job->phase().kind == DownloadJob::Phase::Kind::failed && jobsSettled(); }));
    EXPECT_EQ(job->phase().message, QStringLiteral("Feed not found"));
    DownloadsWindow* downloads = openDownloads();
    ASSERT_NE(downloads, nullptr);
    const int row = rowOfJob(*downloads, job->id());
    ASSERT_GE(row, 0);
    EXPECT_FALSE(downloads->model().index(row).data(DownloadsModel::RetryableRole).toBool());

    // A download a channel's sync queued, failed, into a feed that went since.
    DownloadJob synced;
    synced.setSourceID(QStringLiteral("bcdefghijkl"));
    synced.setFeedID(QUuid::createUuid());
    synced.setSourceKind(SourceKind::youtube);
    synced.setSourceURL(QUrl(QStringLiteral("https://www.youtube.com/watch?v=bcdefghijkl")));
    synced.setFromSync(true);
    synced.setPhase(DownloadJob::Phase::failed(QStringLiteral("Video unavailable.")));
    EXPECT_FALSE(app().canRetryDownload(synced));

    TestSupport::await(app().feedWritesFinished());
    restart();
    EXPECT_TRUE(app().downloads().downloadQueue().jobs().isEmpty()) << "the failure is told again";
    EXPECT_EQ(feedTitled(QStringLiteral("Storm Clips")), nullptr);
    EXPECT_EQ(feedTitled(QStringLiteral("Test Channel")), nullptr);
}

// The list of failed downloads kept between runs, damaged by hand or by a crash elsewhere: the
// program starts all the same, tells each failure it can still read, and skips the rest; a list
// that is not a list at all is set aside and replaced by a whole one when a download next fails.
TEST_F(RoadWhatFailed, AFailedDownloadsListThatCannotBeReadWhollyIsToleratedAndReplaced)
{
    const QString listPath = library.filePath(QStringLiteral("Failed Downloads.json"));
    const QJsonObject readable{
        {QStringLiteral("sourceID"), QStringLiteral("abcdefghijk")},
        {QStringLiteral("feedID"), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
        {QStringLiteral("format"), QStringLiteral("audio")},
        {QStringLiteral("sourceKind"), QStringLiteral("youtube")},
        {QStringLiteral("sourceURL"), QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk")},
        {QStringLiteral("fromSync"), false},
        {QStringLiteral("title"), QStringLiteral("Supercell Over Kansas")},
        {QStringLiteral("message"), QStringLiteral("Video unavailable.")}};
    QJsonObject wrongTypes = readable;
    wrongTypes.insert(QStringLiteral("sourceID"), 42);
    QJsonObject unknownKind = readable;
    unknownKind.insert(QStringLiteral("sourceKind"), QStringLiteral("carrier pigeon"));
    const QJsonArray records{readable, wrongTypes, unknownKind, QStringLiteral("not a record"), QJsonValue()};
    TestSupport::writeFile(listPath, QJsonDocument(records).toJson());
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);
    const QList<DownloadJobPtr> told = app().downloads().downloadQueue().jobs();
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told.front()->title(), QStringLiteral("Supercell Over Kansas"));
    EXPECT_EQ(told.front()->phase().kind, DownloadJob::Phase::Kind::failed);
    EXPECT_EQ(told.front()->phase().message, QStringLiteral("Video unavailable."));

    // Cut short in the middle of a record.
    program.reset();
    TestSupport::writeFile(listPath, QJsonDocument(records).toJson().left(40));
    restart();
    ASSERT_NE(mainWindow(), nullptr);
    EXPECT_TRUE(app().downloads().downloadQueue().jobs().isEmpty());

    const QJsonObject failingDownload{
        {QStringLiteral("arg"), QStringLiteral("-o")},
        {QStringLiteral("stdout"), QJsonArray{}},
        {QStringLiteral("exit"), 1},
        {QStringLiteral("stderr"), QStringLiteral("ERROR: [youtube] bcdefghijkl: Video unavailable.")}};
    setScenario(videoMetadata(QStringLiteral("Hail Over Nebraska")), {}, {},
                QJsonObject{{QStringLiteral("when"), QJsonArray{failingDownload}}});
    app().setTargetFeedID(app().findOrCreateFeed(QStringLiteral("Storm Clips"))->id());
    settle();
    pasteLink(QStringLiteral("https://www.youtube.com/watch?v=bcdefghijkl"));
    ASSERT_TRUE(runUntil([&] {
        const QList<DownloadJobPtr>& jobs = app().downloads().downloadQueue().jobs();
        return jobs.size() == 1 && jobs.front()->phase().kind == DownloadJob::Phase::Kind::failed && jobsSettled();
    }));
    TestSupport::await(app().feedWritesFinished());
    const QJsonDocument written = QJsonDocument::fromJson(TestSupport::readFile(listPath));
    ASSERT_TRUE(written.isArray()) << TestSupport::readFile(listPath).toStdString();
    ASSERT_EQ(written.array().size(), 1);
    EXPECT_EQ(written.array().at(0)[QStringLiteral("title")].toString(), QStringLiteral("Hail Over Nebraska"));
    EXPECT_EQ(QDir(library.path()).entryList({QStringLiteral("*Failed Downloads*")}, QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("Failed Downloads.json")})
        << "a staged copy is left beside the list";
}

// A pasted link's download failed into a feed of the person's, who then deletes that feed: its
// failed row goes with the feed (tried again, it would bring back a feed for the video's channel
// and subscribe to it), and is not told again after a restart.
TEST_F(RoadWhatFailed, DeletingAFeedTakesItsFailedDownloadsOffTheList)
{
    PodcastFeed* storms = pasteAVideoWhoseDownloadFails(QStringLiteral("Video unavailable."));
    ASSERT_NE(storms, nullptr);
    DownloadQueue& queue = app().downloads().downloadQueue();
    ASSERT_TRUE(runUntil([&] {
        return queue.jobs().size() == 1 && queue.jobs().front()->phase().kind == DownloadJob::Phase::Kind::failed &&
               jobsSettled();
    }));
    DownloadsWindow* downloads = openDownloads();
    ASSERT_NE(downloads, nullptr);
    ASSERT_GE(rowOfJob(*downloads, queue.jobs().front()->id()), 0);

    app().deleteFeed(storms);
    settle();
    EXPECT_TRUE(queue.jobs().isEmpty()) << "the failure of a deleted feed is still listed";
    EXPECT_TRUE(downloads->showsPlaceholder());
    TestSupport::await(app().feedWritesFinished());
    restart();
    EXPECT_TRUE(app().downloads().downloadQueue().jobs().isEmpty()) << "the failure is told again";
    EXPECT_EQ(feedTitled(QStringLiteral("Test Channel")), nullptr);
    EXPECT_EQ(feedTitled(QStringLiteral("Storm Clips")), nullptr);
}

// An episode whose video version failed is moved to another feed (Move to Feed): its red row goes
// with it, into the list of the feed that now holds the episode and off the one it left, is named
// with that feed in Downloads & Processing, and stays there after a restart; Retry from it brings
// the video into the episode where it now is.
TEST_F(RoadWhatFailed, AFailedVideoVersionsRowFollowsItsEpisodeMovedToAnotherFeedAlsoAfterARestart)
{
    PodcastFeed* storms = nullptr;
    const QUuid episodeID = pasteAVideoWhoseVideoVersionFails(storms);
    ASSERT_FALSE(HasFailure());
    const QUuid stormsID = storms->id();
    const auto videoVersionJob = [&] { return videoVersionJobOf(episodeID); };

    PodcastFeed* elsewhere = app().findOrCreateFeed(QStringLiteral("Elsewhere"));
    const QUuid elsewhereID = elsewhere->id();
    TestSupport::await(app().feedWritesFinished());
    const QByteArray beforeTheMove = TestSupport::readFile(app().failedDownloadsPath());
    ASSERT_FALSE(beforeTheMove.isEmpty());
    QCoro::Task<> move = app().moveEpisode(context().object<Episode>(episodeID), elsewhere);
    ASSERT_TRUE(runUntil([&] { return move.isReady(); }));
    ASSERT_EQ(context().object<Episode>(episodeID)->feed(), elsewhere);
    settle();

    // The titles of the red rows each feed's list draws.
    const auto failedRowsOf = [&](const QUuid& feedID) {
        app().setSelectedFeedID(feedID);
        settle();
        QStringList failed;
        QAbstractItemModel& rows = *mainWindow()->feedDetail().episodeList().list().model();
        for (int row = 0; row < rows.rowCount(); ++row) {
            if (rows.index(row, 0).data(EpisodeListModel::FailedRole).toBool()) {
                failed.append(rows.index(row, 0).data(Qt::DisplayRole).toString());
            }
        }
        return failed.join(QStringLiteral("; ")).toStdString();
    };
    const auto rowsFollowTheEpisode = [&](const char* when) {
        EXPECT_EQ(failedRowsOf(stormsID), "") << when << ": the feed the episode left still tells its failure";
        EXPECT_EQ(failedRowsOf(elsewhereID), "Supercell Over Kansas")
            << when << ": the feed that holds the episode does not tell its failure";
        DownloadsWindow* downloads = openDownloads();
        ASSERT_NE(downloads, nullptr);
        const DownloadJobPtr failed = videoVersionJob();
        ASSERT_NE(failed, nullptr);
        const int row = rowOfJob(*downloads, failed->id());
        ASSERT_GE(row, 0);
        EXPECT_TRUE(downloads->model()
                        .index(row)
                        .data(DownloadsModel::SubtitleRole)
                        .toString()
                        .startsWith(QStringLiteral("Elsewhere")))
            << when << ": " << downloads->model().index(row).data(DownloadsModel::SubtitleRole).toString().toStdString();
    };
    // A run that ended before the failure's record was rewritten leaves it naming the feed the
    // episode left.
    checkAlsoAfterRestarts(beforeTheMove, rowsFollowTheEpisode);

    ASSERT_NO_FATAL_FAILURE(retryTheFailedVideoVersionUntilItComes(episodeID));
    EXPECT_EQ(context().object<Episode>(episodeID)->feed()->id(), elsewhereID);
}

// Move to Feed while the episode's video version downloads into its folder: the episode stays
// where it is and the person is told to move it once that has finished, and the video arrives.
// (Moving the folder under the downloader lost the download.)
TEST_F(RoadWhatFailed, AnEpisodeWhoseVideoVersionDownloadsStaysWhereItIsAndSaysWhyItWasNotMoved)
{
    PodcastFeed* storms = nullptr;
    const QUuid episodeID = pasteAVideoWhoseVideoVersionIsHeld(storms);
    ASSERT_FALSE(HasFailure());
    ASSERT_NO_FATAL_FAILURE(startTheVideoVersionOf(storms->id(), episodeID));

    PodcastFeed* elsewhere = app().findOrCreateFeed(QStringLiteral("Elsewhere"));
    QCoro::Task<> move = app().moveEpisode(context().object<Episode>(episodeID), elsewhere);
    ASSERT_TRUE(runUntil([&] { return move.isReady(); }));
    settle();
    EXPECT_EQ(context().object<Episode>(episodeID)->feed(), storms) << "moved while its video downloads";
    const QString told = app().actionFailure() ? app().actionFailure()->text : QString();
    EXPECT_TRUE(told.contains(QStringLiteral("video is being downloaded"))) << "told: " << told.toStdString();

    TestSupport::writeFile(videoVersionGate(), "open");
    ASSERT_TRUE(runUntil([&] {
        const Episode* episode = context().object<Episode>(episodeID);
        return episode && episode->videoFileName() && jobsSettled() &&
               !program->processor().isTakingVideoVersion(episodeID);
    })) << "the video version never came: "
        << (videoVersionJobOf(episodeID) ? videoVersionJobOf(episodeID)->phase().message.value_or(QString()) : QString())
               .toStdString();
}

// Move to Feed from the row menu shows the feed the episodes went to, and only when one went:
// an episode refused alone (its video version downloads) leaves the window on the feed that still
// holds it; chosen together with another, the other moves, the window follows it, and the refused
// one stays and is named.
TEST_F(RoadWhatFailed, MoveToFeedFromTheRowMenuShowsTheTargetFeedOnlyWhenAnEpisodeWentThere)
{
    PodcastFeed* storms = nullptr;
    const QUuid downloadingID = pasteAVideoWhoseVideoVersionIsHeld(storms);
    ASSERT_FALSE(HasFailure());
    const QUuid stormsID = storms->id();
    // A second episode of the feed, a recording dropped on the window.
    ASSERT_TRUE(RoadFixture::dropFiles(*mainWindow(), {RoadFixture::toneMp3(2)}));
    ASSERT_TRUE(runUntil([&] { return episodes().size() == 2; })) << "the dropped recording was not imported";
    QUuid recordingID;
    for (const Episode* episode : episodes()) {
        if (episode->id() != downloadingID) {
            recordingID = episode->id();
        }
    }
    ASSERT_NO_FATAL_FAILURE(startTheVideoVersionOf(stormsID, downloadingID));
    const QUuid elsewhereID = app().findOrCreateFeed(QStringLiteral("Elsewhere"))->id();
    settle();
    const auto feedOf = [&](const QUuid& episodeID) {
        const Episode* episode = context().object<Episode>(episodeID);
        return episode && episode->feed() ? episode->feed()->title().toStdString() : std::string("(none)");
    };
    const auto shownFeed = [&] {
        const PodcastFeed* feed =
            app().selectedFeedID() ? context().object<PodcastFeed>(*app().selectedFeedID()) : nullptr;
        return feed ? feed->title().toStdString() : std::string("(none)");
    };
    const auto toldAbout = [&](const QUuid& episodeID) {
        QMessageBox* told = alertShown(*mainWindow(), QStringLiteral("actionError"));
        const QString title = context().object<Episode>(episodeID)->title();
        return told && runUntil([&] { return told->text().contains(QStringLiteral("“%1” was not moved").arg(title)); });
    };
    const auto closeAlert = [&] {
        if (QMessageBox* told = mainWindow()->findChild<QMessageBox*>(QStringLiteral("actionError"))) {
            told->done(QMessageBox::Ok);
        }
        EXPECT_TRUE(runUntil([&] { return !app().actionFailure() &&
                                          !mainWindow()->findChild<QMessageBox*>(QStringLiteral("actionError")); }));
    };

    // The downloading episode alone.
    ASSERT_NO_FATAL_FAILURE(moveWithRowMenu(downloadingID, QStringLiteral("Elsewhere")));
    EXPECT_TRUE(toldAbout(downloadingID)) << "the refusal was not told";
    settle();
    EXPECT_EQ(feedOf(downloadingID), "Storm Clips");
    EXPECT_EQ(shownFeed(), "Storm Clips") << "the window left the feed that holds the episode";
    closeAlert();

    // Both episodes chosen together.
    app().setSelectedFeedID(stormsID);
    app().setSelectedEpisodeIDs({downloadingID, recordingID});
    settle();
    ASSERT_NO_FATAL_FAILURE(moveWithRowMenu(recordingID, QStringLiteral("Elsewhere")));
    EXPECT_TRUE(runUntil([&] { return feedOf(recordingID) == "Elsewhere"; })) << "the recording was not moved";
    EXPECT_TRUE(toldAbout(downloadingID)) << "the refusal was not told";
    settle();
    EXPECT_EQ(feedOf(downloadingID), "Storm Clips");
    EXPECT_EQ(shownFeed(), "Elsewhere");
    EXPECT_EQ(app().selectedFeedID(), std::optional<QUuid>(elsewhereID));
    closeAlert();

    TestSupport::writeFile(videoVersionGate(), "open");
    ASSERT_TRUE(runUntil([&] {
        const Episode* episode = context().object<Episode>(downloadingID);
        return episode && episode->videoFileName() && jobsSettled() &&
               !program->processor().isTakingVideoVersion(downloadingID);
    })) << "the video version never came";
    EXPECT_EQ(feedOf(downloadingID), "Storm Clips");
}

// A pasted video's download failed; the person pastes the link again, as the failure message
// tells them to, and this time the episode arrives: the red row of the failed attempt goes with
// it, from the feed's list and from Downloads & Processing, also after a restart.
TEST_F(RoadWhatFailed, PastingAFailedVideoAgainTakesItsFailedRowOffOnceTheEpisodeArrives)
{
    PodcastFeed* storms = pasteAVideoWhoseDownloadFails(QStringLiteral("HTTP Error 403: Forbidden"));
    ASSERT_NE(storms, nullptr);
    // Asked of the program running at the time: a restart makes a new queue.
    const auto failedJobs = [&] {
        qsizetype failed = 0;
        for (const DownloadJobPtr& job : app().downloads().downloadQueue().jobs()) {
            failed += job->phase().kind == DownloadJob::Phase::Kind::failed ? 1 : 0;
        }
        return failed;
    };
    ASSERT_TRUE(runUntil([&] { return failedJobs() == 1 && jobsSettled(); }));

    setScenario(videoMetadata(QStringLiteral("Supercell Over Kansas")), ImportFixture::sineM4a(),
                QStringLiteral("m4a"));
    pasteLink(QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"));
    ASSERT_TRUE(runUntil([&] { return episodes().size() == 1 && jobsSettled(); }));
    settle();
    EXPECT_EQ(failedJobs(), 0) << "the episode is there, and its failed attempt is still listed";
    app().setSelectedFeedID(storms->id());
    settle();
    QAbstractItemModel& rows = *mainWindow()->feedDetail().episodeList().list().model();
    for (int row = 0; row < rows.rowCount(); ++row) {
        EXPECT_FALSE(rows.index(row, 0).data(EpisodeListModel::FailedRole).toBool())
            << rows.index(row, 0).data(Qt::DisplayRole).toString().toStdString();
    }

    TestSupport::await(app().feedWritesFinished());
    restart();
    EXPECT_EQ(failedJobs(), 0) << "the failure is told again after a restart";
}

// A video version whose download failed, retried from its red row while the same video downloads
// into another feed (the downloader takes one run per video at a time): the retry does not vanish.
// The red row stays and says why; once that other download has ended, Retry brings the video.
TEST_F(RoadWhatFailed, AVideoVersionRetriedWhileItsVideoDownloadsElsewhereKeepsItsRowUntilItCanRun)
{
    QTemporaryDir gates;
    const QString gate = gates.filePath(QStringLiteral("open"));
    PodcastFeed* storms = nullptr;
    const QUuid episodeID = pasteAVideoWhoseVideoVersionFails(storms);
    ASSERT_FALSE(HasFailure());
    const auto videoVersionJob = [&] { return videoVersionJobOf(episodeID); };
    const DownloadJobPtr failed = videoVersionJob();

    // The same video pasted into another feed, its download held there.
    PodcastFeed* elsewhere = pasteTheVideoIntoElsewhereHeldBy(gate);
    ASSERT_FALSE(HasFailure());

    DownloadsWindow* downloads = openDownloads();
    ASSERT_NE(downloads, nullptr);
    ASSERT_NO_FATAL_FAILURE(retryInDownloads(*downloads, failed->id()));
    const DownloadJobPtr told = videoVersionJob();
    ASSERT_NE(told, nullptr) << "the retry vanished: no row and no download of the video version";
    if (told->phase().kind == DownloadJob::Phase::Kind::failed) {
        EXPECT_TRUE(told->phase().message.value_or(QString()).contains(QStringLiteral("being downloaded")))
            << told->phase().message.value_or(QString()).toStdString();
    }

    // The other download ends; Retry now brings the video.
    TestSupport::writeFile(gate, "open");
    ASSERT_TRUE(runUntil([&] { return jobsSettled() && elsewhere->episodes().size() == 1; }));
    if (const DownloadJobPtr left = videoVersionJob(); left && left->phase().kind == DownloadJob::Phase::Kind::failed) {
        ASSERT_NO_FATAL_FAILURE(retryInDownloads(*downloads, left->id()));
    }
    ASSERT_TRUE(runUntil([&] {
        const Episode* episode = app().context().object<Episode>(episodeID);
        return episode && episode->videoFileName() && jobsSettled() &&
               !program->processor().isTakingVideoVersion(episodeID);
    })) << "the video version never came";
    EXPECT_EQ(videoVersionJob() ? videoVersionJob()->phase().kind : DownloadJob::Phase::Kind::done,
              DownloadJob::Phase::Kind::done);
}

// A pasted video whose download failed, retried from its red row while the same link downloads
// into another feed: the retry does not vanish. The red row stays and says why; once that other
// download has ended, Retry brings the video into the feed it was pasted into.
TEST_F(RoadWhatFailed, APastedVideoRetriedWhileItDownloadsIntoAnotherFeedKeepsItsRowUntilItCanRun)
{
    const QJsonObject unavailable{{QStringLiteral("arg"), QStringLiteral("-o")},
                                  {QStringLiteral("stderr"), QStringLiteral("ERROR: [youtube] abcdefghijk: Try later\n")},
                                  {QStringLiteral("exit"), 1}};
    setScenario(videoMetadata(QStringLiteral("Supercell Over Kansas")), {}, {},
                QJsonObject{{QStringLiteral("when"), QJsonArray{unavailable}}});
    PodcastFeed* storms = pasteTheVideoIntoStormClips();
    ASSERT_NE(storms, nullptr);
    const QUuid stormsID = storms->id();
    DownloadQueue& queue = app().downloads().downloadQueue();
    const auto pastedJob = [&]() -> DownloadJobPtr {
        for (const DownloadJobPtr& job : queue.jobs()) {
            if (job->feedID() == stormsID) {
                return job;
            }
        }
        return nullptr;
    };
    ASSERT_TRUE(runUntil([&] {
        return pastedJob() && pastedJob()->phase().kind == DownloadJob::Phase::Kind::failed && jobsSettled();
    })) << "the pasted video did not fail";
    const DownloadJobPtr failed = pastedJob();

    // The same link pasted into another feed, its download held there.
    QTemporaryDir gates;
    const QString gate = gates.filePath(QStringLiteral("open"));
    PodcastFeed* elsewhere = pasteTheVideoIntoElsewhereHeldBy(gate);
    ASSERT_FALSE(HasFailure());

    DownloadsWindow* downloads = openDownloads();
    ASSERT_NE(downloads, nullptr);
    ASSERT_NO_FATAL_FAILURE(retryInDownloads(*downloads, failed->id()));
    const DownloadJobPtr told = pastedJob();
    ASSERT_NE(told, nullptr) << "the retry vanished: no row and no download into the feed it was pasted into";
    ASSERT_EQ(told->phase().kind, DownloadJob::Phase::Kind::failed);
    EXPECT_EQ(told->phase().message,
              QStringLiteral("This video is being downloaded now. Retry once that download has ended."));

    // The other download ends; Retry now brings the video into Storm Clips.
    TestSupport::writeFile(gate, "open");
    ASSERT_TRUE(runUntil([&] { return jobsSettled() && elsewhere->episodes().size() == 1; }));
    ASSERT_NO_FATAL_FAILURE(retryInDownloads(*downloads, told->id()));
    ASSERT_TRUE(runUntil([&] {
        const PodcastFeed* feed = app().context().object<PodcastFeed>(stormsID);
        return feed && feed->episodes().size() == 1 && jobsSettled();
    })) << "the video never came into the feed it was pasted into";
    EXPECT_EQ(pastedJob() ? pastedJob()->phase().kind : DownloadJob::Phase::Kind::done,
              DownloadJob::Phase::Kind::done);
}

namespace {

// Where the person tries a failed episode again.
enum class RetryPlace { downloadsWindow, feedsEpisodeList };

struct EpisodeRetryRoad {
    const char* name;
    RetryPlace place;
    // The failure is told again after a restart, from the list of failed downloads, and retried there.
    bool afterARestart;
};

void PrintTo(const EpisodeRetryRoad& road, std::ostream* out)
{
    *out << road.name;
}

// A bit of the episode's file the publisher's server sends before it holds the rest back.
constexpr qint64 kSentBeforeTheHold = 4096;

} // namespace

// A publisher's feed, "Storm Chasers", on 127.0.0.1 with one episode, "Hail Season", which the
// podcast directory also lists (so a person can add it to any feed of theirs). Its file answers
// 404 until it is `served`; while `held`, the server sends its start and holds the rest back.
class RoadEpisodeRetry : public RoadWhatFailed {
protected:
    void SetUp() override
    {
        RoadWhatFailed::SetUp();
        shows.setHandler([this](const TestSupport::FakeHttpServer::Request& request) {
            if (request.url().path() == QLatin1String("/search")) {
                QJsonArray results;
                if (QUrlQuery(request.url()).queryItemValue(QStringLiteral("entity")) ==
                    QStringLiteral("podcastEpisode")) {
                    results.append(QJsonObject{{QStringLiteral("wrapperType"), QStringLiteral("podcastEpisode")},
                                               {QStringLiteral("trackId"), 7},
                                               {QStringLiteral("trackName"), QStringLiteral("Hail Season")},
                                               {QStringLiteral("collectionId"), 42},
                                               {QStringLiteral("collectionName"), QStringLiteral("Storm Chasers")},
                                               {QStringLiteral("feedUrl"), feedAddress()}});
                }
                return TestSupport::FakeHttpServer::text(
                    200, QJsonDocument(QJsonObject{{QStringLiteral("results"), results}}).toJson(), "application/json");
            }
            return stormChasersAnswer(shows, request.url().path(), served, held ? kSentBeforeTheHold : -1);
        });
        settings.setString(RSSService::kDirectoryBaseURLKey, shows.baseUrl());
    }

    QString feedAddress() const { return shows.baseUrl() + QStringLiteral("/storms.xml"); }

    // The listed job of the episode in that feed (with `active`, one queued or downloading); none
    // when there is none.
    DownloadJobPtr episodeJobIn(const QUuid& feedID, bool active = false) const
    {
        for (const DownloadJobPtr& job : app().downloads().downloadQueue().jobs()) {
            if (job->feedID() == feedID && job->sourceID() == QLatin1String("sc-1") && (!active || job->isActive())) {
                return job;
            }
        }
        return nullptr;
    }
    static bool isFailed(const DownloadJobPtr& job)
    {
        return job && job->phase().kind == DownloadJob::Phase::Kind::failed;
    }
    qsizetype failedJobs() const
    {
        const QList<DownloadJobPtr>& jobs = app().downloads().downloadQueue().jobs();
        return std::count_if(jobs.cbegin(), jobs.cend(), [](const DownloadJobPtr& job) { return isFailed(job); });
    }
    qsizetype episodesIn(const QUuid& feedID) const
    {
        const PodcastFeed* feed = app().context().object<PodcastFeed>(feedID);
        return feed ? qsizetype(feed->episodes().size()) : -1;
    }

    // Starts the program and subscribes to the feed by its address, as a person does; its first
    // episode's download fails. Gives the feed the subscription made.
    QUuid subscribeWhileTheEpisodesFileIsMissing()
    {
        preferences.setHasCompletedOnboarding(true);
        startProgram();
        EXPECT_NE(mainWindow(), nullptr);
        if (!mainWindow()) {
            return {};
        }
        subscribeByTheFeedsAddress();
        EXPECT_TRUE(runUntil([&] { return failedJobs() == 1 && jobsSettled(); })) << "the first episode did not fail";
        PodcastFeed* show = feedTitled(QStringLiteral("Storm Chasers"));
        EXPECT_NE(show, nullptr);
        return show ? show->id() : QUuid();
    }

    // Types the feed's address into the import bar, with no feed chosen to add to, and presses
    // Return.
    void subscribeByTheFeedsAddress()
    {
        app().setTargetFeedID(std::nullopt);
        settle();
        ImportBar& bar = searchDirectory(feedAddress());
        QTest::keyClick(&bar.searchField(), Qt::Key_Return);
    }

    // Chooses the episode among the directory's suggestions with that feed as the one to add to;
    // gives once its download runs there, held by the server.
    void chooseTheEpisodeFromTheDirectoryInto(const QUuid& feedID)
    {
        served = true;
        held = true;
        const qsizetype heldBefore = shows.heldAnswers().size();
        ASSERT_NO_FATAL_FAILURE(chooseTheDirectorysEpisode(feedID));
        ASSERT_TRUE(runUntil([&] { return episodeJobIn(feedID, true) && shows.heldAnswers().size() > heldBefore; }))
            << "the chosen episode is not downloading";
    }

    // Chooses the episode among the directory's suggestions with that feed as the one to add to.
    void chooseTheDirectorysEpisode(const QUuid& feedID)
    {
        app().setTargetFeedID(feedID);
        settle();
        ImportBar& bar = searchDirectory(QStringLiteral("hail"));
        int row = -1;
        ASSERT_TRUE(runUntil([&] {
            for (int at = 0; at < bar.suggestions().rowCount(); ++at) {
                if (bar.suggestions().index(at).data().toString() == QLatin1String("Hail Season")) {
                    row = at;
                }
            }
            return row >= 0;
        })) << "the directory's suggestion never came";
        bar.chooseSuggestion(row);
    }

    // Lets the held file through, and no later one is held.
    void endTheHeldDownload()
    {
        held = false;
        shows.releaseHeldBodies();
    }

    // Retry on the failed job's red row, in the place the road takes.
    void retry(RetryPlace place, const DownloadJobPtr& failed)
    {
        ASSERT_TRUE(isFailed(failed));
        if (place == RetryPlace::downloadsWindow) {
            DownloadsWindow* downloads = openDownloads();
            ASSERT_NE(downloads, nullptr);
            ASSERT_NO_FATAL_FAILURE(retryInDownloads(*downloads, failed->id()));
            return;
        }
        app().setSelectedFeedID(failed->feedID());
        settle();
        EpisodeListModel& list = mainWindow()->feedDetail().episodeList().model();
        int row = -1;
        ASSERT_TRUE(runUntil([&] {
            row = -1;
            for (int at = 0; at < list.pendingCount(); ++at) {
                if (list.index(at).data(EpisodeListModel::IDRole).toUuid() == failed->id()) {
                    row = at;
                }
            }
            return row >= 0;
        })) << "no red row in the feed's list";
        ASSERT_TRUE(list.index(row).data(EpisodeListModel::FailedRole).toBool());
        ASSERT_TRUE(list.canRetryPendingRow(row));
        list.retryPendingRow(row);
        settle();
    }

    TestSupport::FakeHttpServer shows;
    bool served = false;
    bool held = false;
};

class RoadEpisodeRetryRoads : public RoadEpisodeRetry, public ::testing::WithParamInterface<EpisodeRetryRoad> {};

INSTANTIATE_TEST_SUITE_P(
    Places, RoadEpisodeRetryRoads,
    ::testing::Values(EpisodeRetryRoad{"InDownloadsAndProcessing", RetryPlace::downloadsWindow, false},
                      EpisodeRetryRoad{"InTheFeedsListAfterARestart", RetryPlace::feedsEpisodeList, true}),
    [](const ::testing::TestParamInfo<EpisodeRetryRoad>& info) { return std::string(info.param.name); });

// A podcast episode whose download failed, retried from its red row while the same episode,
// added from the directory to another feed, downloads there: the retry does not vanish. The red
// row stays and says why; once that other download has ended, Retry brings the episode into the
// feed it failed in. Retried in Downloads & Processing, and in the feed's own list after a
// restart has told the failure again.
TEST_P(RoadEpisodeRetryRoads, AnEpisodeRetriedWhileItDownloadsIntoAnotherFeedKeepsItsRowUntilItCanRun)
{
    const QUuid stormsID = subscribeWhileTheEpisodesFileIsMissing();
    ASSERT_FALSE(stormsID.isNull());
    if (GetParam().afterARestart) {
        TestSupport::await(app().feedWritesFinished());
        restart();
        ASSERT_TRUE(isFailed(episodeJobIn(stormsID))) << "the failure is not told after the restart";
    }
    const QUuid elsewhereID = app().findOrCreateFeed(QStringLiteral("Elsewhere"))->id();
    ASSERT_NO_FATAL_FAILURE(chooseTheEpisodeFromTheDirectoryInto(elsewhereID));

    ASSERT_NO_FATAL_FAILURE(retry(GetParam().place, episodeJobIn(stormsID)));
    const DownloadJobPtr told = episodeJobIn(stormsID);
    ASSERT_NE(told, nullptr) << "the retry vanished: no row and no download into the feed it failed in";
    ASSERT_TRUE(isFailed(told));
    EXPECT_EQ(told->phase().message,
              QStringLiteral("This episode is being downloaded now. Retry once that download has ended."));
    EXPECT_NE(episodeJobIn(elsewhereID, true), nullptr);

    // The other download ends; Retry now brings the episode into Storm Chasers.
    endTheHeldDownload();
    ASSERT_TRUE(runUntil([&] { return episodesIn(elsewhereID) == 1 && jobsSettled(); }));
    ASSERT_NO_FATAL_FAILURE(retry(GetParam().place, told));
    ASSERT_TRUE(runUntil([&] { return episodesIn(stormsID) == 1 && jobsSettled(); }))
        << "the episode never came into the feed it failed in";
    EXPECT_EQ(failedJobs(), 0);
    EXPECT_EQ(app().context().object<PodcastFeed>(stormsID)->episodes().front()->title(), QStringLiteral("Hail Season"));
}

// The same episode added again to the feed it failed in, from the directory: while that new
// download runs, a Retry of the red row leaves the running row in its place, which brings the
// episode; no red row and no second copy are left.
TEST_F(RoadEpisodeRetry, AnEpisodeRetriedWhileItDownloadsIntoItsOwnFeedGivesWayToThatDownload)
{
    const QUuid stormsID = subscribeWhileTheEpisodesFileIsMissing();
    ASSERT_FALSE(stormsID.isNull());
    const DownloadJobPtr failed = episodeJobIn(stormsID);
    ASSERT_NO_FATAL_FAILURE(chooseTheEpisodeFromTheDirectoryInto(stormsID));
    const DownloadJobPtr running = episodeJobIn(stormsID, true);

    ASSERT_NO_FATAL_FAILURE(retry(RetryPlace::downloadsWindow, failed));
    EXPECT_EQ(failedJobs(), 0) << "the red row is still listed beside the download that takes its place";
    EXPECT_EQ(episodeJobIn(stormsID).get(), running.get());

    endTheHeldDownload();
    ASSERT_TRUE(runUntil([&] { return episodesIn(stormsID) == 1 && jobsSettled(); }));
    EXPECT_EQ(failedJobs(), 0);
    EXPECT_EQ(context().fetch<PodcastFeed>().size(), 1u);
}

namespace {

// How the same episode is asked for in a second feed while it downloads into a first one.
enum class SecondAsk {
    // Chosen from the directory into a feed that has never had it.
    directoryIntoAnotherFeed,
    // Chosen from the directory into the feed whose own download of it failed before.
    directoryIntoTheFeedItFailedIn,
    // The first episode of a feed subscribed to by its address.
    subscribingByAddress,
};

struct SecondAskRoad {
    const char* name;
    SecondAsk ask;
};

void PrintTo(const SecondAskRoad& road, std::ostream* out)
{
    *out << road.name;
}

} // namespace

class RoadEpisodeAskedForTwice : public RoadEpisodeRetry, public ::testing::WithParamInterface<SecondAskRoad> {};

INSTANTIATE_TEST_SUITE_P(
    Asks, RoadEpisodeAskedForTwice,
    ::testing::Values(SecondAskRoad{"FromTheDirectoryIntoAnotherFeed", SecondAsk::directoryIntoAnotherFeed},
                      SecondAskRoad{"FromTheDirectoryIntoTheFeedItFailedIn", SecondAsk::directoryIntoTheFeedItFailedIn},
                      SecondAskRoad{"BySubscribingToItsFeed", SecondAsk::subscribingByAddress}),
    [](const ::testing::TestParamInfo<SecondAskRoad>& info) { return std::string(info.param.name); });

// An episode asked for in a second feed while it downloads into a first one cannot download
// there at the same time: the second feed gets one red row that says why (never nothing), the
// first download goes on, and once it has ended the row's Retry brings the episode into the
// second feed as well.
TEST_P(RoadEpisodeAskedForTwice, AnEpisodeAskedForWhileItDownloadsIntoAnotherFeedLeavesARowThatSaysWhy)
{
    QUuid firstID;
    QUuid secondID;
    switch (GetParam().ask) {
    case SecondAsk::directoryIntoAnotherFeed: {
        preferences.setHasCompletedOnboarding(true);
        startProgram();
        ASSERT_NE(mainWindow(), nullptr);
        served = true;
        held = true;
        subscribeByTheFeedsAddress();
        ASSERT_TRUE(runUntil([&] {
            const PodcastFeed* show = feedTitled(QStringLiteral("Storm Chasers"));
            return show && episodeJobIn(show->id(), true) && !shows.heldAnswers().isEmpty();
        })) << "the subscription's first episode is not downloading";
        firstID = feedTitled(QStringLiteral("Storm Chasers"))->id();
        secondID = app().findOrCreateFeed(QStringLiteral("Elsewhere"))->id();
        ASSERT_NO_FATAL_FAILURE(chooseTheDirectorysEpisode(secondID));
        break;
    }
    case SecondAsk::directoryIntoTheFeedItFailedIn:
        secondID = subscribeWhileTheEpisodesFileIsMissing();
        ASSERT_FALSE(secondID.isNull());
        ASSERT_TRUE(isFailed(episodeJobIn(secondID)));
        firstID = app().findOrCreateFeed(QStringLiteral("Elsewhere"))->id();
        ASSERT_NO_FATAL_FAILURE(chooseTheEpisodeFromTheDirectoryInto(firstID));
        ASSERT_NO_FATAL_FAILURE(chooseTheDirectorysEpisode(secondID));
        break;
    case SecondAsk::subscribingByAddress:
        preferences.setHasCompletedOnboarding(true);
        startProgram();
        ASSERT_NE(mainWindow(), nullptr);
        firstID = app().findOrCreateFeed(QStringLiteral("Elsewhere"))->id();
        ASSERT_NO_FATAL_FAILURE(chooseTheEpisodeFromTheDirectoryInto(firstID));
        subscribeByTheFeedsAddress();
        ASSERT_TRUE(runUntil([&] { return feedTitled(QStringLiteral("Storm Chasers")) != nullptr; }));
        secondID = feedTitled(QStringLiteral("Storm Chasers"))->id();
        break;
    }
    const QString why = QStringLiteral("This episode is being downloaded now. Retry once that download has ended.");
    ASSERT_TRUE(runUntil([&] {
        const DownloadJobPtr told = episodeJobIn(secondID);
        return isFailed(told) && told->phase().message == why;
    })) << "the ask in the second feed ended in nothing that says why";
    const QList<DownloadJobPtr>& jobs = app().downloads().downloadQueue().jobs();
    EXPECT_EQ(std::count_if(jobs.cbegin(), jobs.cend(),
                            [&](const DownloadJobPtr& job) { return job->feedID() == secondID; }),
              1)
        << "the second feed has more than the one row";
    EXPECT_NE(episodeJobIn(firstID, true), nullptr) << "the first feed's download was stopped";

    const DownloadJobPtr told = episodeJobIn(secondID);
    endTheHeldDownload();
    ASSERT_TRUE(runUntil([&] { return episodesIn(firstID) == 1 && jobsSettled(); }));
    ASSERT_TRUE(isFailed(episodeJobIn(secondID))) << "the second feed's row left without its episode";
    ASSERT_NO_FATAL_FAILURE(retry(RetryPlace::downloadsWindow, told));
    ASSERT_TRUE(runUntil([&] { return episodesIn(secondID) == 1 && jobsSettled(); }))
        << "the Retry never brought the episode into the second feed";
    EXPECT_EQ(failedJobs(), 0);
    EXPECT_EQ(episodesIn(firstID), 1);
}

// ⋮ ▸ Download Video Version fails, and the person then renames the episode in its editor: the
// red row, in the feed's list and in Downloads & Processing, names the episode by its new title,
// also after a restart (and after a run that ended before the failure's record was rewritten),
// and its Retry brings the video to the renamed episode.
TEST_F(RoadWhatFailed, AFailedVideoVersionsRowNamesItsEpisodeAsRenamedAlsoAfterARestart)
{
    PodcastFeed* storms = nullptr;
    const QUuid episodeID = pasteAVideoWhoseVideoVersionFails(storms);
    ASSERT_FALSE(HasFailure());
    TestSupport::await(app().feedWritesFinished());
    const QByteArray beforeTheRename = TestSupport::readFile(app().failedDownloadsPath());
    ASSERT_FALSE(beforeTheRename.isEmpty());
    const QPointer<EpisodeEditorView> sheet =
        editorWithTitleTyped(context().object<Episode>(episodeID), QStringLiteral("Hail Over Topeka"));
    ASSERT_NE(sheet, nullptr);
    sheet->saveButton().click();
    ASSERT_TRUE(
        runUntil([&] { return context().object<Episode>(episodeID)->title() == QStringLiteral("Hail Over Topeka"); }));
    settle();

    const auto rowsNameTheRenamedEpisode = [&](const char* when) {
        app().setSelectedFeedID(context().object<Episode>(episodeID)->feed()->id());
        settle();
        const DownloadJobPtr failed = videoVersionJobOf(episodeID);
        ASSERT_NE(failed, nullptr) << when;
        QStringList inList;
        QAbstractItemModel& rows = *mainWindow()->feedDetail().episodeList().list().model();
        for (int row = 0; row < rows.rowCount(); ++row) {
            if (rows.index(row, 0).data(EpisodeListModel::FailedRole).toBool()) {
                inList.append(rows.index(row, 0).data(Qt::DisplayRole).toString());
            }
        }
        EXPECT_EQ(inList.join(u';').toStdString(), "Hail Over Topeka") << when;
        DownloadsWindow* downloads = openDownloads();
        ASSERT_NE(downloads, nullptr);
        const int row = rowOfJob(*downloads, failed->id());
        ASSERT_GE(row, 0) << when;
        EXPECT_EQ(downloads->model().index(row).data(Qt::DisplayRole).toString().toStdString(), "Hail Over Topeka")
            << when;
        downloads->accept();
        settle();
    };
    checkAlsoAfterRestarts(beforeTheRename, rowsNameTheRenamedEpisode);

    ASSERT_NO_FATAL_FAILURE(retryTheFailedVideoVersionUntilItComes(episodeID));
    EXPECT_EQ(context().object<Episode>(episodeID)->title(), QStringLiteral("Hail Over Topeka"));
}
