// What a person is told about work that went away or went wrong: rows of episodes that
// retention removed leave Downloads & Processing, a failure's whole sentence can be read where
// its row is drawn, and every way to copy a feed's link says so when the server is not running.
#include "RoadFixture.h"

#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Views/Downloads/DownloadsModel.h"
#include "Wavelore/Views/Downloads/DownloadsWindow.h"
#include "Wavelore/Acquisition/DownloadJob.h"
#include "Wavelore/Views/EpisodeList/EpisodeListModel.h"
#include "Wavelore/Views/EpisodeList/EpisodeListView.h"
#include "Wavelore/Views/MainWindow/FeedHeader.h"
#include "Wavelore/Views/Sidebar/Sidebar.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTcpServer>
#include <QTimer>

using namespace Wavelore;
using RoadFixture::RoadTest;

namespace {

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

} // namespace

class RoadWhatFailed : public RoadTest {
protected:
    DownloadsWindow* openDownloads()
    {
        mainWindow()->feedDetail().downloadsButton().click();
        settle();
        return openWindow<DownloadsWindow>(QStringLiteral("downloads"));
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
    for (int hertz : {300, 400, 500}) {
        importThroughFileChooser({RoadFixture::toneMp3(2, hertz)});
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
