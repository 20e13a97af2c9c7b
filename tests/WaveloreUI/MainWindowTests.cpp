/*
 * Drives the main window by clicks, pastes, drops and resizes, and checks what its rows, labels
 * and buttons show and what reaches the controller and the store. The window tests mostly follow
 * one path: fill the library, save, make the window, act, let the event loop turn, then read the
 * models back. Imports finish at a time the test can't know, so those are waited for with a
 * condition instead of a fixed number of turns. The tests at the end need no window and check the
 * usage card, the language picker, the window registry and the row symbols on their own.
 */
#include "MainWindowFixture.h"

#include "Platform/Symbols.h"
#include "Platform/Text.h"
#include "Wavelore/App/AppWindowRegistry.h"
#include "Wavelore/Models/ChannelSubscription.h"
#include "Wavelore/Support/TextHelpers.h"
#include "Wavelore/Views/MainWindow/FeedHeader.h"
#include "Wavelore/Views/Shared/LanguagePicker.h"
#include "Wavelore/Views/Shared/ToolbarButton.h"
#include "Wavelore/Views/Sidebar/ChapterUsageCard.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QComboBox>
#include <QListView>
#include <QMimeData>
#include <QHelpEvent>
#include <QToolTip>

using namespace Wavelore;
using MainWindowFixture::MainWindowTest;
using TestSupport::spinUntil;

namespace {

using Role = EpisodeListModel::Role;

// Looks for a label with exactly this text, at any depth below the root. Visibility is judged
// relative to the root, so a label on a hidden page doesn't count, while it doesn't matter whether
// the root itself is on screen.
bool labelShown(QWidget& root, const QString& text)
{
    for (QLabel* label : root.findChildren<QLabel*>()) {
        if (label->text() == text && label->isVisibleTo(&root)) {
            return true;
        }
    }
    return false;
}

} // namespace

// Follows the window from no feeds at all to its first feed, which swaps one placeholder for
// another: "No Feed Selected" gives way to "No Episodes". No settings are stored beforehand, so
// the import bar starts on its default source.
TEST_F(MainWindowTest, EmptyLibraryShowsEmptyStatesAndSelectsTheFirstFeedCreated)
{
    MainWindow& shown = makeWindow();
    EXPECT_EQ(feedModel().sectionTitle(), QStringLiteral("Feeds (0)"));
    EXPECT_TRUE(labelShown(shown, QStringLiteral("No feeds")));
    EXPECT_TRUE(shown.feedDetail().showsNoFeedPlaceholder());
    EXPECT_TRUE(labelShown(shown, QStringLiteral("No Feed Selected")));
    EXPECT_FALSE(controller->selectedFeedID().has_value());
    EXPECT_FALSE(shown.feedDetail().syncButton().isEnabled()) << "nothing to sync without feeds";
    EXPECT_EQ(importBar().mode(), ImportSource::local) << "no stored source means local";
    EXPECT_TRUE(importBar().importFileButton().isVisibleTo(&shown));
    EXPECT_FALSE(importBar().linkField().isVisibleTo(&shown));

    PodcastFeed* first = addFeed(QStringLiteral("First"));
    context().save();
    // Nothing here selects the feed: the controller does so once it has heard of the save, on a
    // later turn. The condition also holds off while the selection is still empty, since an empty
    // optional equals no id.
    ASSERT_TRUE(spinUntil([&] { return controller->selectedFeedID() == first->id(); }));
    settle();
    EXPECT_FALSE(shown.feedDetail().showsNoFeedPlaceholder());
    EXPECT_TRUE(shown.feedDetail().episodeList().showsPlaceholder()) << "\"No Episodes\" for an empty feed";
    EXPECT_TRUE(labelShown(shown, QStringLiteral("No Episodes")));
    EXPECT_FALSE(labelShown(shown, QStringLiteral("No feeds")));
    EXPECT_TRUE(shown.feedDetail().syncButton().isEnabled());
}

// Takes a link from the clipboard through the whole import: paste, a pending row while the
// download runs, then an episode with the title, channel and duration that were fetched.
TEST_F(MainWindowTest, PastedLinkShowsPreparingRowThenTheEpisodeWithItsDuration)
{
    PodcastFeed* feed = addFeed(QStringLiteral("Videos"));
    context().save();
    // The source is stored before the window is made, so the import bar has to come up in link
    // mode by reading it, as the check after makeWindow() demands.
    settings.setString(QStringLiteral("importSource"), QStringLiteral("youtube"));
    setScenario(videoMetadata(QStringLiteral("Pasted Video")), ImportFixture::sineM4a(), QStringLiteral("m4a"),
                {{QStringLiteral("download_sleep"), 0.3}});
    MainWindow& shown = makeWindow();
    ASSERT_EQ(importBar().mode(), ImportSource::youtube);
    EXPECT_FALSE(importBar().addButton().isEnabled());
    controller->setTargetFeedID(feed->id());

    // The spaces and the line break around the link are deliberate: a link copied with its
    // surroundings must still be accepted.
    clipboard.setText(QStringLiteral("  https://www.youtube.com/watch?v=abcdefghijk \n"));
    importBar().pasteButton().click();
    EXPECT_TRUE(importBar().linkField().text().isEmpty()) << "the link is submitted, not left in the field";

    // Watch every turn: the pending row first stands in as "Preparing…", later carries the
    // title, and gives way to the episode.
    bool sawPreparing = false;
    bool sawTitled = false;
    // The condition doubles as the observer, as it runs on every turn of the wait. Both halves of
    // its result are needed: before the job is queued there are no pending rows either, so the
    // wait would end at once if it didn't also ask for one row, which then can only be the
    // episode.
    ASSERT_TRUE(spinUntil([&] {
        for (int row = 0; row < episodeModel().pendingCount(); ++row) {
            if (episodeData(row, Role::RedactedRole).toBool() &&
                episodeData(row, Qt::DisplayRole).toString() == QStringLiteral("Preparing…")) {
                sawPreparing = true;
            } else if (episodeData(row, Qt::DisplayRole).toString() == QStringLiteral("Pasted Video")) {
                sawTitled = true;
            }
        }
        return episodeModel().pendingCount() == 0 && episodeModel().rowCount() == 1;
    }));
    // Either sight is enough, because the job can pass through one of the two states between two
    // looks.
    EXPECT_TRUE(sawPreparing || sawTitled) << "a pending row was shown while the link was fetched";
    const Episode* episode = feed->episodes().front();
    EXPECT_EQ(episodeData(0, Qt::DisplayRole).toString(), QStringLiteral("Pasted Video"));
    EXPECT_GT(episode->durationSeconds(), 0);
    // The duration is compared with the episode's own value, since the encoded file's exact length
    // isn't fixed by this test.
    EXPECT_TRUE(episodeData(0, Role::StatusRole).toString().endsWith(formattedDuration(episode->durationSeconds())));
    EXPECT_TRUE(episodeData(0, Role::StatusRole).toString().startsWith(QStringLiteral("Test Channel")));
    EXPECT_FALSE(shown.feedDetail().episodeList().showsPlaceholder());
}

// Puts jobs straight into the queue, without a download, so that each state of a pending row can
// be set and read in turn: waiting, titled, in progress, failed and done.
TEST_F(MainWindowTest, PendingRowsFollowTheirJobAndAFailedOneStaysUntilDismissed)
{
    PodcastFeed* feed = addFeed(QStringLiteral("Feed"));
    addEpisode(feed, QStringLiteral("Old"));
    context().save();
    makeWindow();

    auto podcast = std::make_shared<DownloadJob>();
    podcast->setFeedID(feed->id());
    // An RSS job that asks for both formats gets square artwork and a symbol of its own. The
    // second job leaves its source kind at the default and gets the wide 80 by 45 artwork, which
    // is 16:9.
    podcast->setSourceKind(SourceKind::rss);
    podcast->setFormat(ImportFormat::both);
    auto video = std::make_shared<DownloadJob>();
    video->setFeedID(feed->id());
    video->setTitle(QStringLiteral("Clip"));
    queue().appendJob(podcast);
    queue().appendJob(video);
    settle();
    ASSERT_EQ(episodeModel().pendingCount(), 2);
    EXPECT_EQ(episodeData(0, Qt::DisplayRole).toString(), QStringLiteral("Preparing…"));
    EXPECT_TRUE(episodeData(0, Role::RedactedRole).toBool());
    EXPECT_EQ(episodeData(0, Role::StatusRole).toString(), QStringLiteral("Queued"));
    EXPECT_EQ(episodeData(0, Role::ArtworkSizeRole).toSize(), QSize(45, 45));
    EXPECT_EQ(episodeData(0, Role::SymbolRole).toString(), QStringLiteral("music.note.tv"));
    EXPECT_EQ(episodeData(1, Role::ArtworkSizeRole).toSize(), QSize(80, 45));
    // Pending rows can't be selected, so actions on the selected episodes don't have to deal with
    // rows that have no episode behind them.
    EXPECT_FALSE(episodeModel().flags(episodeModel().index(0)) & Qt::ItemIsSelectable);

    podcast->setTitle(QStringLiteral("Episode 12"));
    podcast->setPhase(DownloadJob::Phase::downloading(0.5));
    settle();
    EXPECT_EQ(episodeData(0, Qt::DisplayRole).toString(), QStringLiteral("Episode 12"));
    EXPECT_FALSE(episodeData(0, Role::RedactedRole).toBool());
    EXPECT_DOUBLE_EQ(episodeData(0, Role::ProgressRole).toDouble(), 0.5);

    // The video's job was in row 1. Once the podcast's job is done and leaves, the failed one
    // moves up, which is why row 0 is read from here on.
    queue().markFailed(video, QStringLiteral("Video unavailable"));
    queue().markDone(podcast);
    settle();
    ASSERT_EQ(episodeModel().pendingCount(), 1) << "the finished job leaves, the failed one stays";
    EXPECT_TRUE(episodeData(0, Role::FailedRole).toBool());
    EXPECT_EQ(episodeData(0, Role::StatusRole).toString(), QStringLiteral("Video unavailable"));
    // Dismissing takes the row's position among the pending ones. The one row left afterwards is
    // the episode "Old", which was there from the start.
    episodeModel().removePendingRow(0);
    settle();
    EXPECT_EQ(episodeModel().pendingCount(), 0);
    EXPECT_EQ(episodeModel().rowCount(), 1);
}

// Checks the filter for dropped addresses by itself first, then through a window, where a drop
// with nothing acceptable in it is refused and a local file ends up as an episode.
TEST_F(MainWindowTest, DroppedFilesAreImportedAndOnlyLocalFilesAndWebLinksAreTaken)
{
    const QList<QUrl> offered = {QUrl::fromLocalFile(QStringLiteral("/tmp/a.mp3")),
                                 QUrl(QStringLiteral("https://example.com/feed.xml")),
                                 QUrl(QStringLiteral("HTTP://example.com/x")),
                                 QUrl(QStringLiteral("ftp://example.com/a.mp3")),
                                 QUrl(QStringLiteral("javascript:alert(1)")),
                                 QUrl(QStringLiteral("smb://server/share/a.mp3")),
                                 QUrl(QStringLiteral("https:///nohost"))};
    // The first three are kept, in the order offered: a local file, a web link, and a web link
    // whose scheme is in capitals. The others fail on their scheme, and the last one has the right
    // scheme but no host.
    EXPECT_EQ(MainWindow::acceptedDropURLs(offered), offered.mid(0, 3));

    PodcastFeed* feed = addFeed(QStringLiteral("Drops"));
    context().save();
    MainWindow& shown = makeWindow();
    EXPECT_FALSE(shown.dropURLs({QUrl(QStringLiteral("ftp://example.com/a.mp3"))}));
    ASSERT_TRUE(shown.dropURLs({QUrl::fromLocalFile(ImportFixture::sineM4a())}));
    ASSERT_TRUE(spinUntil([&] { return episodeModel().rowCount() == 1; }));
    EXPECT_EQ(feed->episodes().size(), 1u);
    // The import must copy and not move: other tests here import the same file.
    EXPECT_TRUE(QFileInfo::exists(ImportFixture::sineM4a())) << "the dropped original stays where it was";
}

// Checks that a file picked in the dialog goes to the target feed. "Chosen" is placed after
// "Other", so an import that simply took the first feed would be noticed.
TEST_F(MainWindowTest, FileImporterImportsIntoTheDestinationFixedWhenItOpened)
{
    PodcastFeed* feed = addFeed(QStringLiteral("Chosen"), 1);
    addFeed(QStringLiteral("Other"), 0);
    context().save();
    makeWindow();
    controller->setTargetFeedID(feed->id());
    // The reply has to be queued before the click, because the click is what opens the dialog that
    // takes it.
    fileDialogs.queueReply({ImportFixture::sineM4a()});
    importBar().importFileButton().click();
    ASSERT_TRUE(spinUntil([&] { return feed->episodes().size() == 1; }));
    EXPECT_FALSE(controller->showingFileImporter());

    importBar().importFileButton().click(); // cancelled: nothing happens
    // Only one reply was queued, so this second dialog gets none, which stands for the user
    // cancelling. The extra turns give an import started by mistake time to show itself.
    settle();
    settle();
    EXPECT_FALSE(controller->showingFileImporter());
    EXPECT_EQ(feed->episodes().size(), 1u);
}

// Moves the last feed to the top and checks the order in three places: the model, the selection,
// which must stay on the same feed, and the store file.
TEST_F(MainWindowTest, ReorderingFeedsStoresTheNewOrder)
{
    PodcastFeed* a = addFeed(QStringLiteral("A"), 0);
    PodcastFeed* b = addFeed(QStringLiteral("B"), 1);
    PodcastFeed* c = addFeed(QStringLiteral("C"), 2);
    context().save();
    makeWindow();
    // The optional can be read without a check because making the window lets the controller
    // select a feed as soon as there is one.
    const QUuid selected = *controller->selectedFeedID();

    // Takes row 2 and puts it before row 0, so A, B, C becomes C, A, B.
    feedModel().moveFeeds({2}, 0);
    settle();
    ASSERT_EQ(feedModel().rowCount(), 3);
    EXPECT_EQ(feedModel().feedAt(0), c);
    EXPECT_EQ(feedModel().feedAt(1), a);
    EXPECT_EQ(feedModel().feedAt(2), b);
    EXPECT_EQ(*controller->selectedFeedID(), selected) << "reordering keeps the selection";

    // Read back from the store file itself, once the store's thread has written the save.
    context().finishBackgroundSaves();
    // A second container reads the file afresh. Asking the running context instead would return
    // the objects in memory and prove nothing about what was saved.
    auto reopened = ModelContainer::open(libraryPath(QStringLiteral("Wavelore.store")));
    QStringList order;
    // The empty filter takes all feeds, and the comparison sorts them by their stored index, so
    // the list below shows both the order and the numbers. C went from 2 to 0, A from 0 to 1 and B
    // from 1 to 2, with no gaps or repeats.
    for (PodcastFeed* feed : reopened->mainContext().fetch<PodcastFeed>({}, [](const PodcastFeed& x, const PodcastFeed& y) {
             return x.sortIndex() < y.sortIndex();
         })) {
        order.append(feed->title() + QLatin1Char('=') + QString::number(feed->sortIndex()));
    }
    EXPECT_EQ(order, QStringList({QStringLiteral("C=0"), QStringLiteral("A=1"), QStringLiteral("B=2")}));
}

// Plays the drop of episode ids onto a feed in the sidebar. Ids travel as text, one on each line,
// and a drop is taken if at least one line names an episode that exists.
TEST_F(MainWindowTest, EpisodesDroppedOnAFeedRowMoveIntoThatFeed)
{
    PodcastFeed* a = addFeed(QStringLiteral("A"), 0);
    PodcastFeed* b = addFeed(QStringLiteral("B"), 1);
    PodcastFeed* c = addFeed(QStringLiteral("C"), 2);
    Episode* fromA = addEpisode(a, QStringLiteral("From A"), 1);
    Episode* fromB = addEpisode(b, QStringLiteral("From B"), 2);
    Episode* alreadyC = addEpisode(c, QStringLiteral("Already C"), 3);
    for (Episode* episode : {fromA, fromB, alreadyC}) {
        // The directories are made here because these episodes were added without an import.
        // Moving an episode has to take its directory along to the new feed, which is checked at
        // the end.
        QDir().mkpath(storage.episodeDirectory(*episode->feed(), episode->id()));
    }
    context().save();
    makeWindow();
    // Asks whether the drop is allowed before making it, as a Qt view does. Row -1 together with a
    // valid parent index means a drop on that row itself, not between two rows.
    const auto drop = [&](const QString& text, int row, Qt::DropAction action = Qt::MoveAction) {
        QMimeData data;
        data.setText(text);
        if (!feedModel().canDropMimeData(&data, action, -1, 0, feedModel().index(row))) {
            return false;
        }
        return feedModel().dropMimeData(&data, action, -1, 0, feedModel().index(row));
    };
    // Upper case without braces is the form the episode list puts into its own drags.
    const auto idText = [](const Episode* episode) { return episode->id().toString(QUuid::WithoutBraces).toUpper(); };

    // Nothing that names a living episode: refused, nothing moves.
    EXPECT_FALSE(drop(QStringLiteral("not an id\n%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)), 2));
    // Between rows is a reorder position, not a feed.
    QMimeData between;
    between.setText(idText(fromA));
    EXPECT_FALSE(feedModel().canDropMimeData(&between, Qt::MoveAction, 1, 0, {}));

    // Episodes of two feeds and one of the target itself, as the episode list drags them.
    ASSERT_TRUE(drop(QStringList{idText(fromA), QStringLiteral("junk"), idText(fromB), idText(alreadyC)}.join(QLatin1Char('\n')), 2,
                     Qt::CopyAction));
    // The result of the wait is not looked at: if time runs out, the checks below tell which of
    // the episodes stayed behind.
    spinUntil([&] { return fromA->feed() == c && fromB->feed() == c; });
    EXPECT_EQ(fromA->feed(), c);
    EXPECT_EQ(fromB->feed(), c);
    // An episode that was already in the target feed stays there and doesn't stop the others, and
    // neither does the line of junk between the ids.
    EXPECT_EQ(alreadyC->feed(), c);
    EXPECT_TRUE(QFileInfo(storage.episodeDirectory(*c, fromA->id())).isDir());
    // The window goes along with the episodes: the feed they were dropped on is now the selected
    // one.
    EXPECT_EQ(*controller->selectedFeedID(), c->id());
}

// Deletes a feed that is both the selected one and the import destination. After that the
// selection has to fall on a feed that exists, while the destination goes back to "Auto" instead
// of moving to another feed.
TEST_F(MainWindowTest, DeletingAFeedAsksFirstAndSelectionAndDestinationFollowTheWindow)
{
    PodcastFeed* first = addFeed(QStringLiteral("First"), 0);
    PodcastFeed* doomed = addFeed(QStringLiteral("Doomed"), 1);
    context().save();
    makeWindow();
    controller->setSelectedFeedID(doomed->id());
    controller->setTargetFeedID(doomed->id());
    // The id is taken while the feed is alive, since the pointer must not be used once the
    // deletion went through.
    const QUuid doomedID = doomed->id();

    confirmAnswer = false;
    window->sidebar().requestDelete(doomed);
    EXPECT_EQ(askedTitles, QStringList{QStringLiteral("Delete Doomed?")});
    EXPECT_FALSE(doomed->isDeleted());

    confirmAnswer = true;
    window->sidebar().requestDelete(doomed);
    settle();
    // Looked up by id, which is the way to ask about an object that may be gone.
    EXPECT_EQ(context().object<PodcastFeed>(doomedID), nullptr);
    EXPECT_EQ(controller->selectedFeedID(), first->id());
    EXPECT_FALSE(controller->targetFeedID().has_value()) << "an import must not go to a feed that is gone";
    EXPECT_EQ(importBar().destinationPicker().currentText(), QStringLiteral("Auto"));
    EXPECT_EQ(feedModel().sectionTitle(), QStringLiteral("Feeds (1)"));
    // An empty feed name is put into the title as it is, with no other word in its place.
    EXPECT_EQ(window->sidebar().deleteTitle(QString()), QStringLiteral("Delete ?"));

    // A feed deleted and another added in the same turn leave the count unchanged.
    PodcastFeed* second = addFeed(QStringLiteral("Second"), 1);
    context().save();
    settle();
    controller->setSelectedFeedID(second->id());
    controller->setTargetFeedID(second->id());
    const QUuid secondID = second->id();
    // There are two feeds before this turn, First and Second, and two after it, First and Third.
    // Code that noticed deletions by comparing counts would see no change and keep pointing at the
    // deleted feed, so the ids themselves have to be compared.
    controller->deleteFeed(second);
    addFeed(QStringLiteral("Third"), 2);
    context().save();
    settle();
    // Which feed is selected instead is left open here; it just must not be the deleted one.
    EXPECT_NE(controller->selectedFeedID(), std::optional<QUuid>(secondID));
    EXPECT_FALSE(controller->targetFeedID().has_value());
}

// Selects two of three episodes by id and then lets a pending row push the list down, so a
// deletion that remembered row numbers would hit the wrong episodes.
TEST_F(MainWindowTest, DeletingEpisodesAsksFirstAndActsOnTheSelectedIDs)
{
    PodcastFeed* feed = addFeed(QStringLiteral("Feed"));
    Episode* older = addEpisode(feed, QStringLiteral("Older"), 1);
    Episode* newer = addEpisode(feed, QStringLiteral("Newer"), 2);
    addEpisode(feed, QStringLiteral("Newest"), 3);
    context().save();
    makeWindow();
    controller->setSelectedEpisodeIDs({older->id(), newer->id()});
    settle();

    // A pending row above the episodes shifts every position by one.
    auto job = std::make_shared<DownloadJob>();
    job->setFeedID(feed->id());
    queue().appendJob(job);
    settle();
    EpisodeListView& list = window->feedDetail().episodeList();
    // The rows were Newest, Newer, Older at 0, 1, 2. With the pending row on top they are at 1, 2,
    // 3, and the selection has to have moved from rows 1 and 2 to rows 2 and 3.
    EXPECT_EQ(list.list().selectionModel()->selectedRows().size(), 2);

    confirmAnswer = false;
    // A declined question returns false and hands nothing to the delete operation, though the
    // question itself was asked once.
    EXPECT_FALSE(list.deleteSelection());
    EXPECT_TRUE(deletedEpisodeIDs.isEmpty());
    EXPECT_EQ(askedTitles, QStringList{QStringLiteral("Delete 2 episodes?")});

    confirmAnswer = true;
    EXPECT_TRUE(list.deleteSelection());
    // The ids arrive in the order of the rows, newest first, not in the order in which they were
    // selected above.
    EXPECT_EQ(deletedEpisodeIDs, (QList<QUuid>{newer->id(), older->id()}));
}

// Sets the facts of two episodes and reads them back through the model's roles. The later episode
// is listed first, so row 0 is "Hidden" and row 1 is "Local".
TEST_F(MainWindowTest, EpisodeRowsCarryTheirFactsBadgesAndDragPayload)
{
    PodcastFeed* feed = addFeed(QStringLiteral("Feed"));
    Episode* local = addEpisode(feed, QStringLiteral("Local"), 1);
    local->setSourceKindRaw(QStringLiteral("localFile"));
    Episode* hidden = addEpisode(feed, QStringLiteral("Hidden"), 2);
    hidden->setChannelName(QStringLiteral("Channel"));
    hidden->setIsHiddenFromRSS(true);
    // The shape of the thumbnail decides the artwork: 1.78 is wide and gets 80 by 45, while 1.1 is
    // close enough to square to get 45 by 45.
    hidden->setThumbnailAspectRatio(1.78);
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds, so the status line has to end in 1:02:05,
    // with minutes and seconds padded to two digits.
    hidden->setDurationSeconds(3725);
    local->setThumbnailAspectRatio(1.1);
    context().save();
    makeWindow();

    ASSERT_EQ(episodeModel().rowCount(), 2);
    EXPECT_EQ(episodeData(0, Qt::DisplayRole).toString(), QStringLiteral("Hidden"));
    EXPECT_TRUE(episodeData(0, Role::FadedRole).toBool());
    EXPECT_EQ(episodeData(0, Role::ArtworkSizeRole).toSize(), QSize(80, 45));
    EXPECT_TRUE(episodeData(0, Role::StatusRole).toString().startsWith(QStringLiteral("Channel")));
    // The abbreviated date style, as the user's locale writes it.
    EXPECT_TRUE(episodeData(0, Role::StatusRole).toString().contains(Platform::abbreviatedDate(hidden->publishedAt())));
    EXPECT_TRUE(episodeData(0, Role::StatusRole).toString().endsWith(QStringLiteral("1:02:05")));
    EXPECT_FALSE(episodeData(1, Role::FadedRole).toBool());
    EXPECT_EQ(episodeData(1, Role::ArtworkSizeRole).toSize(), QSize(45, 45));
    // No duration was set for this one, and the row says 0:00 instead of leaving the duration out.
    EXPECT_TRUE(episodeData(1, Role::StatusRole).toString().endsWith(QStringLiteral("0:00")));
    EXPECT_EQ(episodeData(1, Role::SymbolRole).toString(), local->mediaSymbolName());

    // mimeData() hands its result to the caller, so the test has to delete it.
    std::unique_ptr<QMimeData> payload(episodeModel().mimeData({episodeModel().index(1)}));
    EXPECT_EQ(payload->text(), local->id().toString(QUuid::WithoutBraces).toUpper());
    // 32 hexadecimal digits and 4 hyphens make 36 characters; braces or a trailing line break
    // would make it longer.
    EXPECT_EQ(payload->text().size(), 36);
}

// The expiry badge shows for three days or fewer (a date already passed included) and only
// while deletion goes by age; the sponsor-watch mark follows the refresh settings, the episode's
// video link and how long after its start it was last checked.
TEST_F(MainWindowTest, EpisodeRowsShowTheExpiryBadgeAndSponsorWatchMark)
{
    PodcastFeed* feed = addFeed(QStringLiteral("Feed"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    struct ExpiryCase {
        const char* title;
        qint64 hoursLeft;
        const char* badge;
    };
    // Each time is an hour past a number of whole days, so the seconds the test takes don't tip a
    // case into the next day. 73 hours left count as 3 days and get a badge, and 97 hours count as
    // 4 and get none. Parts of a day are cut toward zero: 1 hour gives 0d, and 25 hours ago gives
    // -1d, not -2d.
    const ExpiryCase expiries[] = {
        {"four days", 4 * 24 + 1, ""},
        {"three days", 3 * 24 + 1, "3d"},
        {"today", 1, "0d"},
        {"passed", -(24 + 1), "-1d"},
    };
    for (int i = 0; i < int(std::size(expiries)); ++i) {
        // The falling number keeps the episodes in the order of the table, which the loop below
        // relies on when it takes the sorted episode at i for case i.
        Episode* episode = addEpisode(feed, QString::fromLatin1(expiries[i].title), 100 - i);
        episode->setAutoDeleteEnabled(true);
        episode->setExpiresAt(now.addSecs(expiries[i].hoursLeft * 3600));
    }
    Episode* watched = addEpisode(feed, QStringLiteral("watched"), 1);
    watched->setYoutubeURL(QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"));
    // Checked an hour ago, which lies well before the end of the time in which the episode is
    // watched.
    watched->setSponsorCheckedAt(now.addSecs(-3600));
    preferences.setAutoDeletePolicy(AutoDeletePolicy::age);
    preferences.setRemoveSponsorBlockSegments(true);
    preferences.setSponsorRefreshEnabled(true);
    context().save();
    makeWindow();

    for (int i = 0; i < int(std::size(expiries)); ++i) {
        SCOPED_TRACE(expiries[i].title);
        const int row = episodeModel().rowOfEpisode(feed->sortedEpisodes()[i]->id());
        ASSERT_EQ(episodeData(row, Qt::DisplayRole).toString(), QString::fromLatin1(expiries[i].title));
        EXPECT_EQ(episodeData(row, Role::ExpiryBadgeRole).toString(), QString::fromLatin1(expiries[i].badge));
        // A badge text that is empty begins with its closing zero, so this asks for the clock
        // symbol just where there is a badge.
        EXPECT_EQ(episodeData(row, Role::ExpiryBadgeSymbolRole).toString(),
                  *expiries[i].badge ? QStringLiteral("clock.badge.exclamationmark") : QString());
        EXPECT_EQ(episodeData(row, Role::SponsorWatchRole).toString(), QString()) << "no video link";
    }
    // Nothing is saved here: the rows have to follow a change of the preferences alone.
    preferences.setAutoDeletePolicy(AutoDeletePolicy::count);
    settle();
    EXPECT_EQ(episodeData(episodeModel().rowOfEpisode(feed->sortedEpisodes()[1]->id()), Role::ExpiryBadgeRole),
              QString())
        << "episodes kept by count show no badge";

    // No rows are added or removed from here on, so the number stays good. The mark is read anew
    // from the model at each call.
    const int row = episodeModel().rowOfEpisode(watched->id());
    auto mark = [&] { return episodeData(row, Role::SponsorWatchRole).toString(); };
    EXPECT_EQ(mark(), QStringLiteral("clock.arrow.2.circlepath"));
    EXPECT_EQ(episodeData(row, Role::SponsorWatchHelpRole).toString(),
              QStringLiteral("Watching for new SponsorBlock segments"));

    // Hovering the mark shows its help text; the rest of the row shows the title.
    QListView& list = window->feedDetail().episodeList().list();
    // A row outside the visible part has no usable rectangle to point at, so it is brought into
    // view first.
    list.scrollTo(episodeModel().index(row));
    settle();
    const QRect rowRect = list.visualRect(episodeModel().index(row));
    ASSERT_TRUE(rowRect.isValid());
    auto tipAt = [&](QPoint point) {
        // The last tip is hidden first, so that one left over from the point before isn't taken
        // for an answer to this one.
        QToolTip::hideText();
        // Sending the help event directly does what resting the mouse there would do, without the
        // delay.
        QHelpEvent help(QEvent::ToolTip, point, list.viewport()->mapToGlobal(point));
        QCoreApplication::sendEvent(list.viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    QStringList tips;
    // The test doesn't know where the row draws its mark, so it probes the lower half of the row
    // every two pixels both ways and collects the different texts it meets.
    for (int x = rowRect.left(); x < rowRect.right(); x += 2) {
        for (int y = rowRect.center().y(); y < rowRect.bottom(); y += 2) {
            const QString tip = tipAt(QPoint(x, y));
            if (!tip.isEmpty() && !tips.contains(tip)) {
                tips.append(tip);
            }
        }
    }
    EXPECT_TRUE(tips.contains(QStringLiteral("Watching for new SponsorBlock segments"))) << tips.join(u'|').toStdString();
    EXPECT_TRUE(tips.contains(QStringLiteral("watched"))) << tips.join(u'|').toStdString();
    QToolTip::hideText();

    // Checked long enough after the episode appeared: nothing left to watch for.
    const QDateTime start = std::max(watched->publishedAt(), watched->createdAt());
    // Watching is counted from the later of the two dates. With a window of 48 hours, for example,
    // this sets the last check to 48 hours and 1 minute after that start. What matters is the time
    // of the check, not the present time.
    watched->setSponsorCheckedAt(start.addSecs(preferences.sponsorRefreshWindowHours() * 3600 + 60));
    context().save();
    settle();
    EXPECT_EQ(mark(), QString());
    // Going back to an earlier check brings the mark back, which shows that the row computes it
    // each time and doesn't latch it off.
    watched->setSponsorCheckedAt(now.addSecs(-3600));
    context().save();
    settle();
    EXPECT_EQ(mark(), QStringLiteral("clock.arrow.2.circlepath"));
    preferences.setSponsorRefreshEnabled(false);
    settle();
    EXPECT_EQ(mark(), QString()) << "refresh switched off";
    // Refreshing is switched on again first, so that the next setting alone is what takes the mark
    // away.
    preferences.setSponsorRefreshEnabled(true);
    preferences.setRemoveSponsorBlockSegments(false);
    settle();
    EXPECT_EQ(mark(), QString()) << "segments not removed at all";
}

// Walks through the toolbar and the import bar in one window: pausing, the downloads count,
// syncing, the three sources, blank input and the narrow layout. The steps build on each other, as
// the jobs queued early on are still counted in the badge at the end.
TEST_F(MainWindowTest, ToolbarAndImportBarFollowTheControllerAndSettings)
{
    PodcastFeed* feed = addFeed(QStringLiteral("Feed"));
    context().save();
    MainWindow& shown = makeWindow();
    FeedDetailView& detail = shown.feedDetail();

    // The button names what the next click will do, so it says "Resume" while downloads are
    // paused. Its symbol changes along with the text.
    detail.pauseButton().click();
    settle();
    EXPECT_EQ(detail.pauseButton().text(), QStringLiteral("Resume"));
    EXPECT_EQ(detail.pauseButton().property("symbol").toString(), QStringLiteral("play"));
    detail.pauseButton().click();
    settle();
    EXPECT_EQ(detail.pauseButton().text(), QStringLiteral("Pause"));
    EXPECT_EQ(detail.pauseButton().property("symbol").toString(), QStringLiteral("pause"));

    // Two queued, one failed, one link import in flight.
    for (int i = 0; i < 3; ++i) {
        auto job = std::make_shared<DownloadJob>();
        job->setFeedID(feed->id());
        queue().appendJob(job);
        if (i == 2) {
            queue().markFailed(job, QStringLiteral("x"));
        }
    }
    controller->setPendingImports(1);
    settle();
    // Three jobs less the failed one, plus one link import still being looked up, make 3.
    EXPECT_EQ(detail.downloadsBadge(), 3);
    // The badge is painted onto the button and is not part of its text, so the button has to be
    // drawn once before the drawn badge can be read.
    detail.downloadsButton().grab();
    EXPECT_EQ(detail.downloadsButton().drawnBadge(), QStringLiteral("3"));
    // Qt takes a single ampersand in a button's text as the mark of a shortcut key, so a visible
    // one is written twice. Tooltips don't need this, which is why the tooltip checked further
    // down has one.
    EXPECT_EQ(detail.downloadsButton().text(), QStringLiteral("Downloads && Processing"));

    detail.syncButton().click();
    EXPECT_EQ(syncRequests, 1);
    controller->setIsSyncing(true);
    // Read without settling: the button has to be disabled as soon as the sync begins, so that a
    // second click can't start another.
    EXPECT_FALSE(detail.syncButton().isEnabled());
    controller->setIsSyncing(false);

    detail.sourceButton(1).click();
    // This is the same setting a new window reads at its start, so the choice outlasts the window.
    EXPECT_EQ(settings.stringValue(QStringLiteral("importSource")), QStringLiteral("youtube"));
    EXPECT_EQ(importBar().mode(), ImportSource::youtube);
    EXPECT_TRUE(importBar().linkField().isVisibleTo(&shown));
    EXPECT_FALSE(importBar().importFileButton().isVisibleTo(&shown));

    QLineEdit& field = importBar().linkField();
    field.setText(QStringLiteral("   "));
    // Setting the text from code doesn't emit textEdited, which Qt keeps for typing, so the signal
    // is sent by hand.
    Q_EMIT field.textEdited(field.text());
    EXPECT_FALSE(importBar().addButton().isEnabled());
    // Return works even while the Add button is disabled, so blank input has to be caught on this
    // path as well.
    Q_EMIT field.returnPressed();
    EXPECT_EQ(controller->inputText(), QStringLiteral("   ")) << "blank text stays in the field";

    QComboBox& destinations = importBar().destinationPicker();
    // Even with a single feed there are two entries, because "Auto" comes first and stands for no
    // fixed destination.
    ASSERT_EQ(destinations.count(), 2);
    EXPECT_EQ(destinations.itemText(0), QStringLiteral("Auto"));
    EXPECT_EQ(destinations.itemText(1), QStringLiteral("Feed"));

    detail.sourceButton(2).click();
    EXPECT_TRUE(importBar().searchField().isVisibleTo(&shown));
    EXPECT_FALSE(importBar().addButton().isVisibleTo(&shown));

    // Too narrow for the buttons' texts, the toolbar shows their symbols with the texts as
    // tooltips rather than cutting the texts; given room again, it shows the texts.
    detail.resize(420, detail.height());
    // No turn of the event loop lies between the resize and this check: the toolbar has to change
    // its form during the resize itself.
    EXPECT_TRUE(detail.toolbarIsCompact());
    EXPECT_EQ(detail.downloadsButton().toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_EQ(detail.downloadsButton().toolTip(), QStringLiteral("Downloads & Processing"));
    detail.downloadsButton().grab();
    EXPECT_EQ(detail.downloadsButton().drawnBadge(), QStringLiteral("3")) << "the count stays drawn on the symbol";
    EXPECT_EQ(detail.syncButton().toolTip(), QStringLiteral("Sync"));
    detail.resize(1000, detail.height());
    EXPECT_FALSE(detail.toolbarIsCompact());
    EXPECT_EQ(detail.downloadsButton().toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    // The button's own size hint is the least room its symbol and text need, so at this width the
    // text isn't cut.
    EXPECT_GE(detail.downloadsButton().width(), detail.downloadsButton().sizeHint().width());
    // The tooltip is taken away again, as it would just repeat the text now on the button.
    EXPECT_TRUE(detail.downloadsButton().toolTip().isEmpty());
}

// Where the texts fit with nothing going on, a count or "Resume" moves nothing: the buttons keep
// their places and labels, the count is a badge drawn on the button and "Resume" stays red.
TEST_F(MainWindowTest, ToolbarKeepsItsLayoutWhenACountOrResumeAppears)
{
    PodcastFeed* feed = addFeed(QStringLiteral("Feed"));
    context().save();
    MainWindow& shown = makeWindow();
    shown.show();
    FeedDetailView& detail = shown.feedDetail();
    // The narrowest window whose middle column shows the texts beside the symbols with nothing
    // going on.
    int fitting = 1000;
    // The width at which the texts fit depends on the font and style of the machine, so it is
    // searched for in steps of 10 pixels instead of being written down. If none is found below
    // 4000, the check after the loop stops the test.
    while (fitting < 4000) {
        shown.resize(fitting, 780);
        settle();
        if (detail.toolbarStyle() == Qt::ToolButtonTextBesideIcon) {
            break;
        }
        fitting += 10;
    }
    ASSERT_FALSE(detail.toolbarIsCompact());
    shown.resize(fitting + 40, 780);
    settle();
    auto places = [&] {
        return QList<QRect>{detail.searchField().geometry(), detail.pauseButton().geometry(),
                            detail.downloadsButton().geometry(), detail.syncButton().geometry()};
    };
    // Taken after the last resize has settled and before anything is queued, so any difference
    // later comes from the count or the changed label.
    const QList<QRect> before = places();

    // One queued job and a click on pause bring up both changes at once, the badge and "Resume".
    auto job = std::make_shared<DownloadJob>();
    job->setFeedID(feed->id());
    queue().appendJob(job);
    detail.pauseButton().click();
    settle();
    EXPECT_FALSE(detail.toolbarIsCompact());
    EXPECT_EQ(detail.downloadsButton().toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    EXPECT_EQ(detail.pauseButton().toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    EXPECT_EQ(places(), before);
    // The place of the button is the same as with "Pause", so it must have been wide enough for
    // the longer text from the beginning.
    EXPECT_GE(detail.pauseButton().width(), detail.pauseButton().sizeHint().width()) << "\"Resume\" is not cut";
    EXPECT_EQ(detail.pauseButton().property("tint").toString(), QStringLiteral("red"));
    detail.downloadsButton().grab();
    EXPECT_EQ(detail.downloadsButton().drawnBadge(), QStringLiteral("1"));
    // Counts with three digits are cut to a fixed text, so a large queue doesn't need a wider
    // badge either.
    EXPECT_EQ(ToolbarButton::badgeText(250), QStringLiteral("99+"));
}

// Covers requests the window has no sheet for. The request has to be taken back by the window, or
// the controller would go on reporting a channel as being viewed.
TEST_F(MainWindowTest, SheetRequestsWithoutASheetAreClearedIncludingLocalFileSubscriptions)
{
    PodcastFeed* feed = addFeed(QStringLiteral("Feed"));
    auto subscription = std::make_unique<ChannelSubscription>();
    subscription->setSourceKindRaw(QStringLiteral("localFile"));
    // The context takes over the subscription with this call; the returned pointer is the one to
    // use from here on.
    ChannelSubscription* local = context().insert(std::move(subscription));
    local->setFeed(feed);
    context().save();
    makeWindow();
    controller->setViewingChannel(local);
    // Checked without settling, so the request has to be cleared within the call that sets it.
    EXPECT_EQ(controller->viewingChannel(), nullptr);
    // The downloads request opens the downloads window, which clears the flag when it closes.
    controller->setShowingDownloads(true);
    // The list is checked first because taking the last entry of an empty one isn't allowed.
    ASSERT_FALSE(windows.opened.isEmpty());
    EXPECT_EQ(windows.opened.last().id, QStringLiteral("downloads"));
}

// Runs the card's figures through a table, without a widget. The share left decides whether there
// is a card, and the share used is kept within 1 so that a bar drawn from it can't overrun.
TEST(ChapterUsageCard, ShowsOnlyWhenTenPercentOrLessIsLeft)
{
    struct Case {
        std::optional<ChapterUsageFigures> usage;
        bool shown;
        QString left;
        double used;
    };
    // 89 of 100 leaves 11% and no card, while 90 leaves exactly 10% and shows one, so the limit
    // itself belongs to the shown side. 250 of 100 would leave less than nothing and is held at 0%
    // left and 1 used. A limit of zero counts as used up instead of being divided by.
    const Case cases[] = {
        {std::nullopt, false, {}, 0},
        {ChapterUsageFigures{89, 100, 0}, false, {}, 0},
        {ChapterUsageFigures{90, 100, 0}, true, QStringLiteral("10% left"), 0.9},
        {ChapterUsageFigures{100, 100, 0}, true, QStringLiteral("0% left"), 1},
        {ChapterUsageFigures{250, 100, 0}, true, QStringLiteral("0% left"), 1},
        {ChapterUsageFigures{5, 0, 0}, true, QStringLiteral("0% left"), 1},
        // Nothing of nothing: no share to show, and no NaN.
        {ChapterUsageFigures{0, 0, 0}, true, QString(), 1},
    };
    for (const Case& c : cases) {
        const auto state = chapterUsageCardState(c.usage);
        const QString name = c.usage ? QStringLiteral("%1/%2").arg(c.usage->inputTokens).arg(c.usage->tokenLimit)
                                     : QStringLiteral("none");
        // This has to be an ASSERT: going on after a mismatch would compare texts for a case that
        // is already wrong.
        ASSERT_EQ(state.has_value(), c.shown) << name.toStdString();
        if (state) {
            EXPECT_EQ(state->leftText, c.left) << name.toStdString();
            EXPECT_DOUBLE_EQ(state->used, c.used) << name.toStdString();
            EXPECT_TRUE(state->resetText.startsWith(QStringLiteral("Resets "))) << name.toStdString();
        }
    }
    // The reset day in the abbreviated date style, not as short numbers.
    const QLocale previous;
    // The default locale belongs to the whole process, so the earlier one is kept and put back
    // right after the call. That happens before the next ASSERT, which leaves the test on failure
    // and would otherwise leave the change behind for later tests.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Noon in UTC falls on the same day from twelve hours behind UTC to eleven ahead, so the
    // expected date doesn't hang on the machine's time zone there.
    const qint64 midday = QDateTime(QDate(2026, 3, 5), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch();
    const auto american = chapterUsageCardState(ChapterUsageFigures{95, 100, midday});
    QLocale::setDefault(previous);
    ASSERT_TRUE(american);
    EXPECT_EQ(american->resetText, QStringLiteral("Resets Mar 5, 2026"));
}

// Pins the number of languages, both ends of the list and one entry in between, and checks that
// the value and the shown entry follow each other in both directions.
TEST(LanguagePicker, ListsElevenLanguagesInOrderAndShowsTheBoundOne)
{
    LanguagePicker picker;
    ASSERT_EQ(picker.count(), 11);
    EXPECT_EQ(picker.itemText(0), QStringLiteral("Cantonese"));
    EXPECT_EQ(picker.itemText(10), QStringLiteral("Other"));
    picker.setSelection(FeedLanguage::other);
    EXPECT_EQ(picker.currentText(), QStringLiteral("Other"));
    EXPECT_EQ(picker.selection(), FeedLanguage::other);
    FeedLanguage chosen = FeedLanguage::other;
    // Connected after the first selection was made, so what it receives can only come from the
    // change of index below. Starting from another value makes a signal that never arrives show up
    // as a failure.
    QObject::connect(&picker, &LanguagePicker::selectionChanged, [&](FeedLanguage language) { chosen = language; });
    picker.setCurrentIndex(3);
    EXPECT_EQ(chosen, FeedLanguage::french);
}

// A window is known by its identifier together with the value it was opened for: the same pair is
// made once, and another value under the same identifier gets a window of its own.
TEST(AppWindowRegistry, OpensOnceAndRaisesByIdentifierAndValue)
{
    AppWindowRegistry registry;
    int made = 0;
    // Counting the calls tells a window that was made from one that was merely raised.
    registry.registerWindow(QStringLiteral("tool"), [&](const QVariant& value) {
        ++made;
        auto* widget = new QWidget;
        widget->setWindowTitle(value.toString());
        return widget;
    });
    registry.openWindow(QStringLiteral("tool"), QStringLiteral("a"));
    registry.openWindow(QStringLiteral("tool"), QStringLiteral("a"));
    EXPECT_EQ(made, 1);
    registry.openWindow(QStringLiteral("tool"), QStringLiteral("b"));
    EXPECT_EQ(made, 2);
    // An identifier nobody registered is passed over without making a window.
    registry.openWindow(QStringLiteral("unknown"));
    // Given just the identifier, closing takes one window at a time. Both "a" and "b" are open
    // here, and the checks below show that "a" goes and "b" stays.
    EXPECT_TRUE(registry.closeWindow(QStringLiteral("tool")));
    // A closed window is deleted later by the event loop, and none is running in this test, so the
    // pending deletions are carried out by hand. Without this the window could still be found
    // below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(registry.window(QStringLiteral("tool"), QStringLiteral("a")), nullptr);
    EXPECT_NE(registry.window(QStringLiteral("tool"), QStringLiteral("b")), nullptr);
    EXPECT_TRUE(registry.closeWindow(QStringLiteral("tool")));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // With both windows gone there is nothing left to close, and the answer says so.
    EXPECT_FALSE(registry.closeWindow(QStringLiteral("tool")));
}

// Every symbol an episode row or a subscription row can show has an icon to draw: a name
// without one leaves an empty space where the user expects the media or subscription kind.
TEST(RowSymbols, EveryMediaAndSubscriptionKindHasAnIcon)
{
    for (const char* kind : {"localFile", "youtube", "rss"}) {
        // Audio alone, video alone and both; with three source kinds this makes nine episodes. An
        // episode with neither file isn't part of the table.
        for (const auto& [audio, video] : {std::pair{true, false}, std::pair{false, true}, std::pair{true, true}}) {
            Episode episode;
            episode.setSourceKindRaw(QString::fromLatin1(kind));
            episode.setAudioFileName(audio ? std::optional<QString>(QStringLiteral("a.mp3")) : std::nullopt);
            episode.setVideoFileName(video ? std::optional<QString>(QStringLiteral("v.mp4")) : std::nullopt);
            const QString symbol = episode.mediaSymbolName();
            // This checks that the symbol has an icon name assigned, not that the icon theme on
            // this machine contains it.
            EXPECT_FALSE(Platform::freedesktopIconName(symbol).isEmpty()) << kind << ' ' << symbol.toStdString();
        }
    }
    for (const char* kind : {"localFile", "youtube", "rss"}) {
        // A channel and a playlist address, each enabled and disabled, for three source kinds make
        // twelve subscriptions, so a symbol that depends on any of these is covered.
        for (const char* url : {"https://www.youtube.com/@channel", "https://www.youtube.com/playlist?list=PL1"}) {
            for (const bool enabled : {true, false}) {
                ChannelSubscription subscription;
                subscription.setSourceKindRaw(QString::fromLatin1(kind));
                subscription.setChannelURL(QString::fromLatin1(url));
                subscription.setIsEnabled(enabled);
                const QString symbol = SubscriptionRow::kindSymbol(subscription);
                EXPECT_FALSE(Platform::freedesktopIconName(symbol).isEmpty()) << kind << ' ' << symbol.toStdString();
            }
        }
    }
}
