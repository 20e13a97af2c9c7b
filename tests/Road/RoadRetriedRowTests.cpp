// A failed download's row retried, and what the person does next. Retried while the computer is
// still offline, it fails again and says why as plainly as the first time. The keyboard's way through the
// row's menu: the menu key, Down and Return choose Retry on a failed row; the new attempt takes the
// failed row's place, so the same keys, made again there by a person who saw nothing happen, must
// leave the new attempt running rather than cancel it. And the episode of a retried video version,
// deleted while the video downloads, takes that download with it.
#include "RoadFixture.h"

#include "Wavelore/Acquisition/DownloadJob.h"
#include "Wavelore/Acquisition/DownloadQueue.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Views/Downloads/DownloadsModel.h"
#include "Wavelore/Views/Downloads/DownloadsWindow.h"
#include "Wavelore/Views/EpisodeList/EpisodeListModel.h"
#include "Wavelore/Views/EpisodeList/EpisodeListView.h"
#include "Wavelore/Views/MainWindow/FeedDetailView.h"
#include "Wavelore/Views/EpisodeList/EpisodeRowMenu.h"
#include "support/FileSizeLimit.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeyEvent>
#include <QScopeGuard>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cerrno>
#include <cstring>

using namespace Wavelore;
using RoadFixture::chooseFromRowMenu;
using RoadFixture::everythingIn;
using RoadFixture::processRuns;
using RoadFixture::RoadTest;

namespace {

// Where the person reaches the row's menu from.
enum class RowsList { feedList, downloads };

// The menu key pressed with the list's current row, then Down and Return, as the desktop delivers
// them: the key to the window, the keyboard's menu request after it, and the keys that follow to
// whatever then has the keyboard (an open menu takes them). Returns once the window has taken all
// of it; a menu the keys leave open is closed with Escape, as a person closes it.
void menuKeyDownReturn(QAbstractItemView& list)
{
    QWindow* window = list.window()->windowHandle();
    ASSERT_NE(window, nullptr) << "the list's window is not shown";
    const auto key = [window](int code) {
        QCoreApplication::postEvent(window, new QKeyEvent(QEvent::KeyPress, code, Qt::NoModifier));
        QCoreApplication::postEvent(window, new QKeyEvent(QEvent::KeyRelease, code, Qt::NoModifier));
    };
    RoadFixture::PostedInput input;
    QCoreApplication::postEvent(window, new QKeyEvent(QEvent::KeyPress, Qt::Key_Menu, Qt::NoModifier));
    QCoreApplication::postEvent(window, new QContextMenuEvent(QContextMenuEvent::Keyboard, QPoint(),
                                                              window->mapToGlobal(QPoint())));
    QCoreApplication::postEvent(window, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Menu, Qt::NoModifier));
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    ASSERT_NO_FATAL_FAILURE(input.takeAll());
}

// A click on the row: the list has the keyboard, with the row as its current one.
void clickRow(QAbstractItemView& list, const QModelIndex& index)
{
    QWidget* window = list.window();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(index).center());
    list.setFocus(Qt::MouseFocusReason);
    ASSERT_EQ(list.currentIndex(), index);
    ASSERT_TRUE(list.hasFocus());
}

} // namespace

class RoadRetriedRow : public RoadTest {
protected:
    // The download of the video of that id fails, as when the video's server is unavailable.
    void downloadFails(const QString& videoID, const QString& title)
    {
        downloadFailsSaying(videoID, title,
                            QStringLiteral("ERROR: unable to download video data: HTTP Error 503: Service Unavailable"));
    }
    // The download of the video of that id fails, the downloader saying `said` on its error output.
    void downloadFailsSaying(const QString& videoID, const QString& title, const QString& said)
    {
        QJsonObject metadata = videoMetadata(title);
        metadata.insert(QStringLiteral("id"), videoID);
        const QJsonObject failing{{QStringLiteral("arg"), QStringLiteral("--no-part")},
                                  {QStringLiteral("stdout"), QJsonArray{}},
                                  {QStringLiteral("exit"), 1},
                                  {QStringLiteral("stderr"), said}};
        setScenario(metadata, {}, {}, QJsonObject{{QStringLiteral("when"), QJsonArray{failing}}});
    }
    // The download of the video of that id brings a short sound once `gate` exists.
    void downloadWaitsFor(const QString& videoID, const QString& title, const QString& gate)
    {
        QJsonObject metadata = videoMetadata(title);
        metadata.insert(QStringLiteral("id"), videoID);
        const QJsonObject gated{
            {QStringLiteral("arg"), QStringLiteral("--no-part")},
            {QStringLiteral("copy"), QJsonArray{QJsonObject{{QStringLiteral("from"), ImportFixture::sineM4a()},
                                                            {QStringLiteral("ext"), QStringLiteral("m4a")}}}},
            {QStringLiteral("download_gate"), gate}};
        setScenario(metadata, {}, {}, QJsonObject{{QStringLiteral("when"), QJsonArray{gated}}});
    }
    // The sound of "Harbour Lights" pasted as a link into a started program, once it is an episode
    // whose feed is selected; the episode's id.
    QUuid pastedSoundSelected()
    {
        setScenario(videoMetadata(QStringLiteral("Harbour Lights")), ImportFixture::sineM4a(), QStringLiteral("m4a"));
        preferences.setHasCompletedOnboarding(true);
        startProgram();
        EXPECT_NE(mainWindow(), nullptr);
        pasteLink(QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"));
        EXPECT_TRUE(runUntil([&] {
            return episodes().size() == 1 && jobsSettled() && app().pendingImports() == 0 &&
                   program->processor().processingEpisodeIDs().isEmpty();
        }));
        if (episodes().size() != 1) {
            return {};
        }
        app().setSelectedFeedID(episodes().front()->feed()->id());
        settle();
        return episodes().front()->id();
    }
    // A slow video's downloader writes its process id to `pidFile` and waits for `gate`, which is
    // let go whatever the road's end.
    struct HeldVideo {
        QTemporaryDir work;
        const QString gate = work.filePath(QStringLiteral("let the video through"));
        const QString pidFile = work.filePath(QStringLiteral("video.pid"));
        ~HeldVideo() { TestSupport::writeFile(gate, "now"); }
    };
    // The video of "Harbour Lights" comes, slowly, held by `held`.
    void videoComesOnceLetGo(const HeldVideo& held)
    {
        const QString& pidFile = held.pidFile;
        const QString& gate = held.gate;
        const QJsonObject slow{
            {QStringLiteral("arg"), QStringLiteral("bestvideo")},
            {QStringLiteral("copy"), QJsonArray{QJsonObject{{QStringLiteral("from"), ImportFixture::smallMkv()},
                                                            {QStringLiteral("ext"), QStringLiteral("mkv")}}}},
            {QStringLiteral("pidfile"), pidFile},
            {QStringLiteral("download_gate"), gate}};
        setScenario(videoMetadata(QStringLiteral("Harbour Lights")), {}, {},
                    QJsonObject{{QStringLiteral("when"), QJsonArray{slow}}});
    }
    // ⋮ ▸ Download Video Version on the episode's row; whether the menu offered it.
    bool askVideoVersion(EpisodeListView& list, const QUuid& episodeID)
    {
        int row = -1;
        if (!runUntil([&] { return (row = list.model().rowOfEpisode(episodeID)) >= 0; })) {
            return false;
        }
        bool asked = false;
        for (const EpisodeMenuItem& item : list.menuItems(row)) {
            if (item.label == QStringLiteral("Download Video Version") && item.enabled) {
                item.run();
                asked = true;
            }
        }
        return asked;
    }
    // The job of the queue for the video that is in that phase; null when none is.
    DownloadJobPtr jobOf(const QString& videoID, DownloadJob::Phase::Kind kind) const
    {
        for (const DownloadJobPtr& job : app().downloads().downloadQueue().jobs()) {
            if (job->sourceID() == videoID && job->phase().kind == kind) {
                return job;
            }
        }
        return nullptr;
    }
    DownloadJobPtr runningJobOf(const QString& videoID) const
    {
        for (const DownloadJobPtr& job : app().downloads().downloadQueue().jobs()) {
            if (job->sourceID() == videoID && job->isActive()) {
                return job;
            }
        }
        return nullptr;
    }
    // The program started, with the feed of the channel of "Harbour Lights" (made by its first
    // video, which came) shown.
    void startWithTheChannelsFeedShown(PodcastFeed*& feed)
    {
        setScenario(videoMetadata(QStringLiteral("Harbour Lights")), ImportFixture::sineM4a(), QStringLiteral("m4a"));
        preferences.setHasCompletedOnboarding(true);
        startProgram();
        ASSERT_NE(mainWindow(), nullptr);
        pasteLink(QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"));
        ASSERT_TRUE(runUntil([&] { return episodes().size() == 1 && jobsSettled() && app().pendingImports() == 0; }));
        feed = feedTitled(QStringLiteral("Test Channel"));
        ASSERT_NE(feed, nullptr);
        app().setSelectedFeedID(feed->id());
        settle();
    }
    // Pastes the video, whose download fails (`failed`, its job), with Downloads & Processing open
    // when the person acts there; tried again, the video comes once `gate` exists.
    void pasteAVideoWhoseDownloadFails(const QString& videoID, const QString& title, RowsList where,
                                       const QString& gate, DownloadJobPtr& failed)
    {
        downloadFails(videoID, title);
        pasteLink(QStringLiteral("https://www.youtube.com/watch?v=") + videoID);
        ASSERT_TRUE(runUntil([&] {
            return (failed = jobOf(videoID, DownloadJob::Phase::Kind::failed)) && app().pendingImports() == 0;
        })) << "the download did not fail";
        if (where == RowsList::downloads) {
            ASSERT_NE(openDownloads(), nullptr);
        }
        downloadWaitsFor(videoID, title, gate);
    }
    // The failed job's row clicked, then the menu key, Down, Return: Retry. `list` is the list the
    // person acted in, `retried` the new attempt's job.
    void retryByTheKeys(RowsList where, const DownloadJobPtr& failed, QAbstractItemView*& list, DownloadJobPtr& retried)
    {
        const QModelIndex row = rowOf(where, failed->id(), list);
        ASSERT_TRUE(row.isValid()) << "the failed download has no row";
        ASSERT_NO_FATAL_FAILURE(clickRow(*list, row));
        ASSERT_NO_FATAL_FAILURE(menuKeyDownReturn(*list));
        ASSERT_TRUE(runUntil([&] { return (retried = runningJobOf(failed->sourceID())) != nullptr; }))
            << "the keys did not retry the download";
    }
    // The list the person acts in and the job's row in it, once it shows the job.
    QModelIndex rowOf(RowsList where, const QUuid& jobID, QAbstractItemView*& list)
    {
        QModelIndex found;
        runUntil([&] {
            if (where == RowsList::downloads) {
                auto* downloads = openWindow<DownloadsWindow>(QStringLiteral("downloads"));
                list = downloads ? &downloads->list() : nullptr;
                const int row = downloads ? rowOfJob(*downloads, jobID) : -1;
                found = row >= 0 ? downloads->model().index(row) : QModelIndex();
            } else {
                EpisodeListView& episodes = mainWindow()->feedDetail().episodeList();
                list = &episodes.list();
                found = {};
                for (int row = 0; row < episodes.model().pendingCount(); ++row) {
                    if (episodes.model().index(row).data(EpisodeListModel::IDRole).toUuid() == jobID) {
                        found = episodes.model().index(row);
                    }
                }
            }
            return found.isValid();
        });
        return found;
    }
};

// On a failed download's row, in the feed's list or in Downloads & Processing: the menu key, Down,
// Return retries it; made again on the row of the new attempt, the same keys leave that attempt
// running, and the video reaches the served feed as podcast readers read it.
TEST_F(RoadRetriedRow, TheMenuKeyDownAndReturnMadeAgainOnTheRetriedRowLeaveTheNewAttemptRunning)
{
    QTemporaryDir gates;
    ASSERT_TRUE(gates.isValid());
    PodcastFeed* feed = nullptr;
    ASSERT_NO_FATAL_FAILURE(startWithTheChannelsFeedShown(feed));

    struct Case {
        RowsList where;
        QString videoID;
        QString title;
    };
    const Case cases[] = {{RowsList::feedList, QStringLiteral("stormwatch1"), QStringLiteral("Storm Watch")},
                          {RowsList::downloads, QStringLiteral("tidetables2"), QStringLiteral("Tide Tables")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        const QString gate = gates.filePath(c.videoID);
        DownloadJobPtr failed;
        ASSERT_NO_FATAL_FAILURE(pasteAVideoWhoseDownloadFails(c.videoID, c.title, c.where, gate, failed));

        QAbstractItemView* list = nullptr;
        DownloadJobPtr retried;
        ASSERT_NO_FATAL_FAILURE(retryByTheKeys(c.where, failed, list, retried));

        // The same keys on the new attempt's row, which stands where the failed one stood.
        QModelIndex row = rowOf(c.where, retried->id(), list);
        ASSERT_TRUE(row.isValid()) << "the new attempt has no row";
        ASSERT_NO_FATAL_FAILURE(clickRow(*list, row));
        ASSERT_NO_FATAL_FAILURE(menuKeyDownReturn(*list));
        settle();
        const bool runsOn = runningJobOf(c.videoID) == retried;
        EXPECT_TRUE(runsOn) << "the same keys ended the new attempt";
        if (!runsOn) {
            continue;
        }

        TestSupport::writeFile(gate, "now");
        ASSERT_TRUE(runUntil([&] {
            const std::vector<Episode*> all = episodes();
            return jobsSettled() && std::any_of(all.begin(), all.end(), [&](const Episode* episode) {
                       return episode->sourceIdentifier() == c.videoID;
                   });
        })) << "the video never came";
        if (c.where == RowsList::downloads) {
            openWindow<DownloadsWindow>(QStringLiteral("downloads"))->accept();
            settle();
        }
    }

    ASSERT_FALSE(HasFailure());
    // Both videos reach the served feed, as two podcast readers read it.
    const QByteArray served = servedFeedOnce(*feed, [](const QList<RoadFixture::ServedItem>& items) {
        return items.size() == 3;
    });
    QTemporaryDir read;
    ASSERT_TRUE(read.isValid());
    TestSupport::writeFile(read.filePath(QStringLiteral("feed.xml")), served);
    QStringList titles;
    for (const QJsonValue& entry : TestSupport::feedReadersShow(read.filePath(QStringLiteral("feed.xml")))) {
        titles.append(entry.toObject().value(QStringLiteral("title")).toString());
    }
    titles.sort();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Harbour Lights"), QStringLiteral("Storm Watch"),
                                   QStringLiteral("Tide Tables")}));
}

// Retry chosen by the keyboard on a failed row, in the feed's list or in Downloads & Processing,
// leaves the list with a current row: the new attempt's, which stands where the failed one
// stood, with the keyboard still in the list. The arrow keys go on from there to the row beside
// it, as they would from any row the person chose, instead of starting again from the top.
TEST_F(RoadRetriedRow, AfterRetryTheListKeepsTheRetriedRowCurrentAndTheArrowKeysGoOnFromIt)
{
    QTemporaryDir gates;
    ASSERT_TRUE(gates.isValid());
    PodcastFeed* feed = nullptr;
    ASSERT_NO_FATAL_FAILURE(startWithTheChannelsFeedShown(feed));

    // In the feed's list the new attempt is the first row and the episode follows it; in
    // Downloads & Processing the new attempt is the last job, after those that came.
    struct Case {
        RowsList where;
        QString videoID;
        QString title;
        Qt::Key key;
        int step;
    };
    const Case cases[] = {
        {RowsList::feedList, QStringLiteral("stormwatch1"), QStringLiteral("Storm Watch"), Qt::Key_Down, 1},
        {RowsList::downloads, QStringLiteral("tidetables2"), QStringLiteral("Tide Tables"), Qt::Key_Up, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        const QString gate = gates.filePath(c.videoID);
        DownloadJobPtr failed;
        ASSERT_NO_FATAL_FAILURE(pasteAVideoWhoseDownloadFails(c.videoID, c.title, c.where, gate, failed));

        QAbstractItemView* list = nullptr;
        DownloadJobPtr retried;
        ASSERT_NO_FATAL_FAILURE(retryByTheKeys(c.where, failed, list, retried));
        settle();

        const QModelIndex retriedRow = rowOf(c.where, retried->id(), list);
        ASSERT_TRUE(retriedRow.isValid()) << "the new attempt has no row";
        EXPECT_EQ(list->currentIndex(), retriedRow) << "the list has no current row, or another one";
        // The window has the keyboard again once its menu is gone, as the desktop gives it back.
        QWidget* window = list->window();
        window->activateWindow();
        QApplication::setActiveWindow(window);
        EXPECT_TRUE(list->hasFocus()) << "the keyboard left the list";
        QTest::keyClick(list, c.key);
        EXPECT_EQ(list->currentIndex().row(), retriedRow.row() + c.step) << "the arrow key did not go on from the row";

        TestSupport::writeFile(gate, "now");
        ASSERT_TRUE(runUntil([&] { return jobsSettled() && runningJobOf(c.videoID) == nullptr; }))
            << "the video never came";
        if (c.where == RowsList::downloads) {
            openWindow<DownloadsWindow>(QStringLiteral("downloads"))->accept();
            settle();
        }
    }
}

// ⋮ ▸ Download Video Version on a pasted video's sound fails; its red row ▸ Retry, and while the
// retried video downloads the person deletes the episode. The download ends with it: its
// downloader stops, its row goes without a failure told for an episode the person chose to
// delete, nothing of it stays in the library, and the served feed no longer lists the episode.
TEST_F(RoadRetriedRow, DeletingTheEpisodeOfARetriedVideoVersionEndsItsDownloadAndTellsNoFailure)
{
    HeldVideo held;
    ASSERT_TRUE(held.work.isValid());
    const QUuid episodeID = pastedSoundSelected();
    ASSERT_FALSE(HasFailure());
    PodcastFeed* feed = episodes().front()->feed();
    ASSERT_NE(feed, nullptr);
    const QString folder = storage.episodeDirectory(*feed, episodeID);
    const QString feedFolder = QFileInfo(folder).path();
    EpisodeListView& list = mainWindow()->feedDetail().episodeList();

    // ⋮ ▸ Download Video Version: the video's server is unavailable.
    const QJsonObject failing{{QStringLiteral("arg"), QStringLiteral("bestvideo")},
                              {QStringLiteral("exit"), 1},
                              {QStringLiteral("stderr"), QStringLiteral("ERROR: unable to download video data: "
                                                                        "HTTP Error 503: Service Unavailable")}};
    setScenario(videoMetadata(QStringLiteral("Harbour Lights")), {}, {},
                QJsonObject{{QStringLiteral("when"), QJsonArray{failing}}});
    ASSERT_TRUE(askVideoVersion(list, episodeID)) << "no Download Video Version in the row's menu";
    DownloadJobPtr failed;
    ASSERT_TRUE(runUntil([&] { return (failed = jobOf(QStringLiteral("abcdefghijk"), DownloadJob::Phase::Kind::failed)) != nullptr; }))
        << "the video version did not fail";

    // Its red row ▸ Retry; the video now comes, slowly.
    videoComesOnceLetGo(held);
    QAbstractItemView* shown = nullptr;
    const QModelIndex red = rowOf(RowsList::feedList, failed->id(), shown);
    ASSERT_TRUE(red.isValid()) << "the failed video version has no row";
    ASSERT_TRUE(list.model().canRetryPendingRow(red.row()));
    list.model().retryPendingRow(red.row());
    DownloadJobPtr retried;
    ASSERT_TRUE(runUntil([&] {
        return (retried = runningJobOf(QStringLiteral("abcdefghijk"))) != nullptr && QFileInfo::exists(held.pidFile);
    })) << "the retried video is not downloading";
    const qint64 downloader = TestSupport::readFile(held.pidFile).toLongLong();
    ASSERT_GT(downloader, 0);

    // The episode deleted from the list, as Delete does it (the question answered Delete).
    ASSERT_TRUE(list.deleteEpisodes({episodeID}));
    settle();
    ASSERT_EQ(app().context().object<Episode>(episodeID), nullptr);
    EXPECT_TRUE(runUntil([&] { return !processRuns(downloader); })) << "the downloader runs on";
    EXPECT_TRUE(runUntil([&] { return jobsSettled(); }));
    for (const DownloadJobPtr& job : app().downloads().downloadQueue().jobs()) {
        EXPECT_FALSE(job->episodeID() == episodeID)
            << "a row stays for the deleted episode's video: "
            << job->phase().message.value_or(QStringLiteral("(running)")).toStdString();
    }
    EXPECT_EQ(list.model().pendingCount(), 0);

    // Nothing of the episode stays, and podcast readers find no item in its feed.
    TestSupport::await(app().feedWritesFinished());
    EXPECT_TRUE(runUntil([&] { return !QFileInfo::exists(folder); }))
        << everythingIn(feedFolder).join(u' ').toStdString();
    QTemporaryDir read;
    ASSERT_TRUE(read.isValid());
    TestSupport::writeFile(read.filePath(QStringLiteral("feed.xml")), servedFeed(*feed));
    EXPECT_TRUE(TestSupport::feedReadersShow(read.filePath(QStringLiteral("feed.xml"))).isEmpty());
}

// ⋮ ▸ Download Video Version on a pasted video's sound, and while the video downloads the person
// deletes the whole feed. The episode goes with its feed, and its video's download with it: the
// downloader stops, no row tells that the episode is not found, nothing of the feed stays on disk
// and no failure is remembered for the next run.
TEST_F(RoadRetriedRow, DeletingTheFeedWhileAnEpisodesVideoVersionDownloadsEndsThatDownloadAndTellsNoFailure)
{
    HeldVideo held;
    ASSERT_TRUE(held.work.isValid());
    const QUuid episodeID = pastedSoundSelected();
    ASSERT_FALSE(HasFailure());
    PodcastFeed* feed = episodes().front()->feed();
    ASSERT_NE(feed, nullptr);
    const QString feedFolder = QFileInfo(storage.episodeDirectory(*feed, episodeID)).path();
    EpisodeListView& list = mainWindow()->feedDetail().episodeList();

    // ⋮ ▸ Download Video Version: the video comes, slowly.
    videoComesOnceLetGo(held);
    ASSERT_TRUE(askVideoVersion(list, episodeID)) << "no Download Video Version in the row's menu";
    ASSERT_TRUE(runUntil([&] {
        return runningJobOf(QStringLiteral("abcdefghijk")) != nullptr && QFileInfo::exists(held.pidFile);
    })) << "the video is not downloading";
    const qint64 downloader = TestSupport::readFile(held.pidFile).toLongLong();
    ASSERT_GT(downloader, 0);

    app().deleteFeed(feed);
    settle();
    ASSERT_EQ(app().context().object<Episode>(episodeID), nullptr);
    EXPECT_TRUE(runUntil([&] { return !processRuns(downloader); })) << "the downloader runs on";
    EXPECT_TRUE(runUntil([&] { return jobsSettled(); }));
    for (const DownloadJobPtr& job : app().downloads().downloadQueue().jobs()) {
        EXPECT_FALSE(job->episodeID() == episodeID)
            << "a row stays for the deleted feed's episode's video: "
            << job->phase().message.value_or(QStringLiteral("(running)")).toStdString();
    }
    TestSupport::await(app().feedWritesFinished());
    EXPECT_TRUE(runUntil([&] { return !QFileInfo::exists(feedFolder); }))
        << everythingIn(feedFolder).join(u' ').toStdString();
    EXPECT_FALSE(TestSupport::readFile(QDir(storage.rootDirectory()).filePath(QStringLiteral("Failed Downloads.json")))
                     .contains(QUuid(episodeID).toString(QUuid::WithoutBraces).toUpper().toUtf8()));
}

// A pasted video that cannot be downloaded while the computer is offline: its row says so in words
// a person reads, not in those of the downloader's network library. Retried in Downloads &
// Processing while still offline, the new attempt fails again, and its row, there and in the feed's
// list, says why and offers Retry again; retried once the network is back, the video comes.
TEST_F(RoadRetriedRow, ARetryWhileStillOfflineFailsAgainSaysWhyInWordsAPersonReadsAndOffersRetryAgain)
{
    QTemporaryDir gates;
    ASSERT_TRUE(gates.isValid());
    PodcastFeed* feed = nullptr;
    ASSERT_NO_FATAL_FAILURE(startWithTheChannelsFeedShown(feed));
    const QString videoID = QStringLiteral("nightferry1");
    const QString title = QStringLiteral("Night Ferry");
    // As Debian's downloader says it when no name can be looked up, then when a site does not answer.
    const struct {
        QString said;
        QString told;
    } attempts[] = {
        {QStringLiteral("ERROR: [youtube] nightferry1: Unable to download API page: <urlopen error [Errno -3] Temporary "
                        "failure in name resolution> (caused by URLError(gaierror(-3, 'Temporary failure in name "
                        "resolution')))"),
         QStringLiteral("Could not reach the video’s site: its name could not be looked up. This computer may be "
                        "offline.")},
        {QStringLiteral("ERROR: [youtube] nightferry1: Unable to download webpage: timed out (caused by "
                        "TimeoutError('timed out')); please report this issue on  https://github.com/yt-dlp/yt-dlp/"
                        "issues?q= , filling out the appropriate issue template. Confirm you are on the latest "
                        "version using  yt-dlp -U"),
         QStringLiteral("The video’s site did not answer in time.")},
    };
    DownloadsWindow* downloads = nullptr;
    DownloadJobPtr failed;
    for (const auto& attempt : attempts) {
        SCOPED_TRACE(attempt.told.toStdString());
        downloadFailsSaying(videoID, title, attempt.said);
        const DownloadJobPtr before = failed;
        if (!downloads) {
            pasteLink(QStringLiteral("https://www.youtube.com/watch?v=") + videoID);
        } else {
            downloads->model().retryJobAt(rowOfJob(*downloads, before->id()));
        }
        ASSERT_TRUE(runUntil([&] {
            failed = jobOf(videoID, DownloadJob::Phase::Kind::failed);
            return failed && failed != before && jobsSettled() && app().pendingImports() == 0;
        })) << "the download did not fail";
        if (!downloads) {
            downloads = openDownloads();
            ASSERT_NE(downloads, nullptr);
        }
        settle();
        const int row = rowOfJob(*downloads, failed->id());
        ASSERT_GE(row, 0);
        const QModelIndex shown = downloads->model().index(row);
        EXPECT_EQ(shown.data(DownloadsModel::FailureRole).toString().toStdString(), attempt.told.toStdString());
        EXPECT_TRUE(shown.data(DownloadsModel::RetryableRole).toBool()) << "Retry is no longer offered";
        QAbstractItemView* list = nullptr;
        const QModelIndex inFeed = rowOf(RowsList::feedList, failed->id(), list);
        ASSERT_TRUE(inFeed.isValid()) << "the feed's list shows no failed row";
        EXPECT_EQ(inFeed.data(EpisodeListModel::StatusRole).toString().toStdString(), attempt.told.toStdString());
    }

    const QString gate = gates.filePath(videoID);
    TestSupport::writeFile(gate, "now");
    downloadWaitsFor(videoID, title, gate);
    downloads->model().retryJobAt(rowOfJob(*downloads, failed->id()));
    ASSERT_TRUE(runUntil([&] {
        const std::vector<Episode*> all = episodes();
        return jobsSettled() && std::any_of(all.begin(), all.end(), [&](const Episode* episode) {
                   return episode->sourceIdentifier() == videoID;
               });
    })) << "the video never came";
    EXPECT_EQ(jobOf(videoID, DownloadJob::Phase::Kind::failed), nullptr);
}

// "Night Ferry", a minute of small pictures over a low-rate sound (its MP3 at 192 kbit/s takes
// 1.4 MB), fetched as video and sound ("Both") on a disk that takes the video but not that MP3.
// The episode arrives with its video alone; `whileTheDiskIsFull` runs before the disk has room
// again. Downloads & Processing is open on return.
class RoadSoundOfAVideo : public RoadRetriedRow {
protected:
    const QString videoID = QStringLiteral("abcdefghijk");
    QUuid episodeID;
    QString folder;
    DownloadsWindow* downloads = nullptr;

    void fetchBothOnADiskWithRoomForTheVideoAlone(const std::function<void()>& whileTheDiskIsFull = {})
    {
        const QString recording =
            RoadFixture::smallVideoWithTone(QStringLiteral("road-small-minute-video.mp4"), 60, 440);
        constexpr qint64 kRoom = 600'000;
        ASSERT_LT(QFileInfo(recording).size(), kRoom / 2);
        QJsonObject metadata = videoMetadata(QStringLiteral("Night Ferry"));
        metadata.insert(QStringLiteral("duration"), 60);
        setScenario(metadata, recording, QStringLiteral("mp4"));
        preferences.setHasCompletedOnboarding(true);
        preferences.setDefaultImportFormat(ImportFormat::both);
        startProgram();
        ASSERT_NE(mainWindow(), nullptr);
        TestSupport::FileSizeLimit limit{rlim_t(kRoom)};
        pasteLink(QStringLiteral("https://www.youtube.com/watch?v=") + videoID);
        ASSERT_TRUE(runUntil([&] { return episodes().size() == 1 && jobsSettled() && app().pendingImports() == 0; }))
            << "the video never came";
        const Episode* episode = episodes().front();
        episodeID = episode->id();
        folder = storage.episodeDirectory(*episode->feed(), episodeID);
        app().setSelectedFeedID(episode->feed()->id());
        downloads = openDownloads();
        ASSERT_NE(downloads, nullptr);
        if (whileTheDiskIsFull) {
            whileTheDiskIsFull();
        }
        ASSERT_TRUE(runUntil([&] { return processingIdle(episodeID); }));
    }

    // The red row of the sound in Downloads & Processing and in the feed's list says `told` and
    // offers Retry, and it is the one row there for the video; the episode keeps its video whole
    // and has no sound.
    void toldOnOneRow(const QString& told)
    {
        DownloadJobPtr failed;
        ASSERT_TRUE(runUntil([&] {
            return (failed = jobOf(videoID, DownloadJob::Phase::Kind::failed)) && jobsSettled();
        })) << "no failure is told";
        qsizetype rows = 0;
        for (const DownloadJobPtr& job : app().downloads().downloadQueue().jobs()) {
            rows += job->sourceID() == videoID && !(job->phase().kind == DownloadJob::Phase::Kind::done);
        }
        EXPECT_EQ(rows, 1);
        settle();
        const int row = rowOfJob(*downloads, failed->id());
        ASSERT_GE(row, 0) << "Downloads & Processing shows no row for it";
        const QModelIndex shown = downloads->model().index(row);
        EXPECT_EQ(shown.data(DownloadsModel::FailureRole).toString().toStdString(), told.toStdString());
        EXPECT_TRUE(shown.data(DownloadsModel::RetryableRole).toBool()) << "Retry is not offered";
        QAbstractItemView* list = nullptr;
        const QModelIndex inFeed = rowOf(RowsList::feedList, failed->id(), list);
        ASSERT_TRUE(inFeed.isValid()) << "the feed's list shows no failed row";
        EXPECT_EQ(inFeed.data(EpisodeListModel::StatusRole).toString().toStdString(), told.toStdString());
        EXPECT_TRUE(mainWindow()->feedDetail().episodeList().model().canRetryPendingRow(inFeed.row()));
        const Episode* episode = context().object<Episode>(episodeID);
        ASSERT_NE(episode, nullptr);
        EXPECT_FALSE(episode->audioFileName().has_value());
        ASSERT_TRUE(episode->videoFileName().has_value());
        EXPECT_NEAR(TestSupport::ffprobeDuration(QDir(folder).filePath(*episode->videoFileName())), 60, 0.5);
    }

    // Retry on the sound's failed row in Downloads & Processing, until the new attempt has ended.
    void retry()
    {
        const DownloadJobPtr failed = jobOf(videoID, DownloadJob::Phase::Kind::failed);
        ASSERT_NE(failed, nullptr);
        const int row = rowOfJob(*downloads, failed->id());
        ASSERT_GE(row, 0);
        downloads->model().retryJobAt(row);
        ASSERT_TRUE(runUntil([&] {
            return jobOf(videoID, DownloadJob::Phase::Kind::failed) != failed && jobsSettled();
        })) << "Retry did nothing";
    }

    // Retried with room, the sound is made from the video (a minute long, whole by mp3val) and no
    // failure stays.
    void retryMakesTheSound()
    {
        ASSERT_NO_FATAL_FAILURE(retry());
        ASSERT_TRUE(runUntil([&] {
            const Episode* episode = context().object<Episode>(episodeID);
            return episode && episode->audioFileName() && processingIdle(episodeID);
        })) << "the sound was not made";
        const Episode* episode = context().object<Episode>(episodeID);
        const QString sound = QDir(folder).filePath(*episode->audioFileName());
        EXPECT_NEAR(TestSupport::ffprobeDuration(sound), 60, 0.5);
        EXPECT_TRUE(TestSupport::mp3valProblems(sound).isEmpty())
            << TestSupport::mp3valProblems(sound).join(u'\n').toStdString();
        settle();
        for (const DownloadJobPtr& job : app().downloads().downloadQueue().jobs()) {
            EXPECT_NE(job->phase().kind, DownloadJob::Phase::Kind::failed)
                << job->phase().message.value_or(QString()).toStdString();
        }
        EXPECT_EQ(mainWindow()->feedDetail().episodeList().model().pendingCount(), 0);
    }
};

// The sound's failure is told on a red row, in Downloads & Processing and in the feed's list, as
// the folder the sound could not be written to and why, with Retry. Retried while the disk is
// still full, it fails again on one row that says the same; the row outlives a restart, and
// retried once there is room, the sound is made from the video and no failed row stays.
TEST_F(RoadSoundOfAVideo, ASoundCopyTheDiskTakesNoMoreOfIsToldBesideItsVideoAndMadeByRetry)
{
    QString told;
    ASSERT_NO_FATAL_FAILURE(fetchBothOnADiskWithRoomForTheVideoAlone([&] {
        told = QStringLiteral("The audio track of “Night Ferry” could not be extracted. Could not write to %1: %2.")
                   .arg(QDir::toNativeSeparators(folder), QString::fromLocal8Bit(std::strerror(EFBIG)));
        ASSERT_NO_FATAL_FAILURE(toldOnOneRow(told));
        // Retried while the disk is still full: the same words, on the one row.
        ASSERT_NO_FATAL_FAILURE(retry());
        ASSERT_NO_FATAL_FAILURE(toldOnOneRow(told));
    }));

    downloads->accept();
    TestSupport::await(app().feedWritesFinished());
    restart();
    app().setSelectedFeedID(context().object<Episode>(episodeID)->feed()->id());
    downloads = openDownloads();
    ASSERT_NE(downloads, nullptr);
    ASSERT_NO_FATAL_FAILURE(toldOnOneRow(told));
    ASSERT_NO_FATAL_FAILURE(retryMakesTheSound());
}

// The sound made by Retry cannot take its name in the episode's folder, where a folder of the
// person's lies under that name: the row fails naming the file and the system's reason, as Extract
// Audio Track's alert does, the episode has no sound, nothing half-made stays beside the video and
// the person's folder stays as it was. Once the name is free, Retry makes the sound.
TEST_F(RoadSoundOfAVideo, ASoundThatCannotTakeItsNameIsToldOnItsRowAndMadeByRetryOnceItCan)
{
    ASSERT_NO_FATAL_FAILURE(fetchBothOnADiskWithRoomForTheVideoAlone());
    const QString taken = QDir(folder).filePath(QStringLiteral("Night Ferry.mp3"));
    ASSERT_TRUE(QDir().mkpath(taken));
    TestSupport::writeFile(QDir(taken).filePath(QStringLiteral("mine.txt")), "the person's");
    const QString told = QStringLiteral("The audio track of “Night Ferry” could not be extracted. Could not write to %1: %2.")
                             .arg(QDir::toNativeSeparators(taken), QString::fromLocal8Bit(std::strerror(EISDIR)));
    const auto nothingHalfMadeAndThePersonsFolderKept = [&] {
        ASSERT_TRUE(runUntil([&] { return processingIdle(episodeID); }));
        const Episode* episode = context().object<Episode>(episodeID);
        QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        left.removeAll(QStringLiteral("thumbnail.jpg"));
        left.sort();
        EXPECT_EQ(left, QStringList({QStringLiteral("Night Ferry.mp3"), *episode->videoFileName()}));
        EXPECT_EQ(TestSupport::readFile(QDir(taken).filePath(QStringLiteral("mine.txt"))), "the person's");
    };

    ASSERT_NO_FATAL_FAILURE(retry());
    ASSERT_NO_FATAL_FAILURE(toldOnOneRow(told));
    ASSERT_NO_FATAL_FAILURE(nothingHalfMadeAndThePersonsFolderKept());

    ASSERT_NO_FATAL_FAILURE(
        chooseFromRowMenu(*mainWindow(), episodeID, QStringLiteral("Extract Audio Track")));
    ASSERT_TRUE(runUntil([&] { return app().actionFailure() && !app().isExtractingAudio(episodeID); }))
        << "Extract Audio Track told nothing";
    EXPECT_EQ(app().actionFailure()->text.toStdString(), told.toStdString());
    ASSERT_NO_FATAL_FAILURE(toldOnOneRow(told));
    ASSERT_NO_FATAL_FAILURE(nothingHalfMadeAndThePersonsFolderKept());
    app().setActionFailure(std::nullopt);

    ASSERT_TRUE(QDir(taken).removeRecursively());
    ASSERT_NO_FATAL_FAILURE(retryMakesTheSound());
}
