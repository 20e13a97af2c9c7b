/*
 * Drives the feed page of the main window in tests: the episode context menu, library search, feed
 * header, subscription rows, the channel and RSS browsers, remote pictures and podcast
 * suggestions. The usual path is to build a library through the fixture, save the context, make
 * the window, choose a feed or subscription, let events settle, and then compare widget text,
 * models and stored objects with what is expected. The order matters, since the widgets are read
 * after settle() or spinUntil() has let queued and background work through. Outside programs and
 * servers are replaced by a scripted scenario file and a local HTTP server, and time by a clock
 * the tests advance. Small helpers turn menus into text, hold the thread pool and count the drawn
 * rows of an image, so that the checks stay plain comparisons.
 */
#include "MainWindowFixture.h"
#include "Platform/Async/Concurrent.h"

#include "Wavelore/Models/ChannelSubscription.h"
#include "Wavelore/Views/Browsers/BrowserRows.h"
#include "Wavelore/Views/Browsers/ChannelBrowserModel.h"
#include "Wavelore/Subscriptions/RSSService.h"
#include "Wavelore/Views/Browsers/ChannelBrowserView.h"
#include "Wavelore/Views/Browsers/RSSBrowserView.h"
#include "Wavelore/Views/MainWindow/PodcastSuggestions.h"
#include "Wavelore/Views/MainWindow/EpisodeSearchResults.h"
#include "Wavelore/Views/MainWindow/FeedHeader.h"
#include "Wavelore/Views/Shared/RemoteImageLoader.h"
#include "Wavelore/Support/SearchableText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSemaphore>
#include <QThreadPool>
#include <QToolButton>
#include <QUrlQuery>

#include <sys/stat.h>

using namespace Wavelore;
using MainWindowFixture::MainWindowTest;
using TestSupport::spinUntil;

namespace {

// Holds every thread of the global pool until it goes, so that work handed to the pool waits
// meanwhile, however quick the machine.
class HeldPool {
public:
    // Takes the pool's limit once, so that the destructor releases exactly as many permits as
    // there are blocking tasks, even if the limit changes meanwhile.
    HeldPool() : m_count(Platform::workPool().maxThreadCount())
    {
        // One blocking task for each thread the pool may have: with a limit of 4, four tasks take
        // all four threads, and ordinary work started afterwards waits in the pool's queue behind
        // them.
        for (int i = 0; i < m_count; ++i) {
            // The semaphore starts with no permits, so acquire() blocks at once. The task copies
            // the shared pointer, because it may still be waking up after this object has gone.
            Platform::workPool().start([gate = m_gate] { gate->acquire(); });
        }
    }
    // Hands out one permit for each blocked task and returns without waiting for them to end. The
    // held work runs some time after the scope closes, so tests follow it with spinUntil().
    ~HeldPool() { m_gate->release(m_count); }
    // A copy would share the gate and release its permits a second time, so copying is ruled out.
    HeldPool(const HeldPool&) = delete;
    HeldPool& operator=(const HeldPool&) = delete;

private:
    // Shared with the blocking tasks rather than owned alone, since the destructor does not wait
    // for them. It has no permits until the destructor runs.
    std::shared_ptr<QSemaphore> m_gate = std::make_shared<QSemaphore>();
    int m_count;
};

// The menu as text: labels in order, "—" for a divider, a submenu as "Label [a, b]", a
// disabled command with a trailing " (off)".
QStringList menuText(const std::vector<EpisodeMenuItem>& items)
{
    QStringList text;
    // One entry of text comes out for each item, so comparing two lists checks the order, the
    // grouping by dividers and the off state in one go.
    for (const EpisodeMenuItem& item : items) {
        switch (item.kind) {
        case EpisodeMenuItem::Kind::divider:
            text.append(QStringLiteral("—"));
            break;
        case EpisodeMenuItem::Kind::submenu: {
            QStringList children;
            // The children give their labels alone; a child that is off or has children of its own
            // would look like any other.
            for (const EpisodeMenuItem& child : item.children) {
                children.append(child.label);
            }
            // Two feeds as targets come out as "Move to Feed [Alpha, Zeta]", one string, so a
            // search for the bare label in the list would not find it.
            text.append(item.label + QStringLiteral(" [") + children.join(QStringLiteral(", ")) + u']');
            break;
        }
        case EpisodeMenuItem::Kind::command:
            text.append(item.label + (item.enabled ? QString() : QStringLiteral(" (off)")));
            break;
        }
    }
    return text;
}

// Runs the command of that label; false when the menu has none.
bool run(const std::vector<EpisodeMenuItem>& items, const QString& label)
{
    for (const EpisodeMenuItem& item : items) {
        // Looks at the top level only and takes the first match; labels inside submenus are not
        // reached. An item without a callback counts as missing. The enabled flag is not
        // consulted.
        if (item.label == label && item.run) {
            item.run();
            return true;
        }
    }
    return false;
}

// The rows of `image` holding any pixel of another colour than its most common one.
int inkedRows(const QImage& image)
{
    // First pass: how often each colour occurs. The background is found by count, so the caller
    // need not know the palette; it must cover more pixels than any single colour of the text.
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            ++counts[image.pixel(x, y)];
        }
    }
    QRgb background = 0;
    // Starts below any real count, so the first colour is taken whatever its number. An image
    // without pixels has no colours, and the function then returns 0.
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    int rows = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != background) {
                ++rows;
                // One differing pixel is enough for the row to count, and the rest of the row is
                // skipped, so an image 20 pixels high gives at most 20.
                break;
            }
        }
    }
    return rows;
}

} // namespace

// Adds to the window fixture what these tests share: YouTube episodes, subscriptions, and the
// context menu for a given selection. The first two leave their changes unsaved, so that a test
// can set more fields and then save everything at once.
class FeedDetailDepthTest : public MainWindowTest {
protected:
    // The source kind is what sets this apart from a plain addEpisode(): the menu then offers
    // "Download Video Version" where a local file gets "Paste YouTube Link".
    Episode* youtubeEpisode(PodcastFeed* feed, const QString& title, int day = 0)
    {
        Episode* episode = addEpisode(feed, title, day);
        episode->setSourceKindRaw(QStringLiteral("youtube"));
        return episode;
    }
    ChannelSubscription* addSubscription(PodcastFeed* feed, const QString& kind, const QString& name,
                                         const QString& url, bool enabled)
    {
        auto subscription = std::make_unique<ChannelSubscription>();
        subscription->setSourceKindRaw(kind);
        subscription->setChannelName(name);
        subscription->setChannelURL(url);
        subscription->setIsEnabled(enabled);
        // The context takes the ownership, and the plain pointer it returns is the one to use from
        // here on. The feed is linked after the insertion, when both objects belong to the
        // context.
        ChannelSubscription* added = context().insert(std::move(subscription));
        added->setFeed(feed);
        return added;
    }
    // Builds the menu as a right click on one row would, given the current selection. The clicked
    // episode need not be among the selected ones; one test relies on that. The selection stays
    // set afterwards and carries over to the next call unless replaced.
    std::vector<EpisodeMenuItem> menuFor(const QList<Episode*>& selected, Episode* clicked)
    {
        QSet<QUuid> ids;
        for (const Episode* episode : selected) {
            ids.insert(episode->id());
        }
        controller->setSelectedEpisodeIDs(ids);
        // The selection has to reach the list before the menu is built, as the items depend on
        // both the selected episodes and the clicked row.
        settle();
        EpisodeListView& list = window->feedDetail().episodeList();
        // The row is looked up by id at the last moment, since the position of an episode changes
        // when others are added or sorted in.
        return list.menuItems(list.model().rowOfEpisode(clicked->id()));
    }
};

// Compares whole menus rather than single labels, so an item that appears, disappears or changes
// its place fails the case. The episodes differ in source kind, in which tracks they hold and in
// whether they are hidden, which together decide the items.
TEST_F(FeedDetailDepthTest, ContextMenuListsTheItemsOfEachKindOfEpisodeInOrder)
{
    PodcastFeed* feed = addFeed(QStringLiteral("Current"));
    Episode* audioOnly = youtubeEpisode(feed, QStringLiteral("Audio only"), 5);
    Episode* local = addEpisode(feed, QStringLiteral("Local file"), 4);
    Episode* both = youtubeEpisode(feed, QStringLiteral("Both tracks"), 3);
    // Only a video name is added; the audio name that addEpisode() gave stays, so the episode has
    // both tracks and gets both exports and both "Track Only" deletions.
    both->setVideoFileName(QStringLiteral("video.mp4"));
    Episode* hidden = youtubeEpisode(feed, QStringLiteral("Hidden"), 2);
    hidden->setIsHiddenFromRSS(true);
    Episode* videoOnly = youtubeEpisode(feed, QStringLiteral("Video only"), 1);
    // The audio name is cleared, which leaves the video as the sole track: "Extract Audio Track"
    // comes in and "Export Audio…" goes.
    videoOnly->setAudioFileName(std::nullopt);
    videoOnly->setVideoFileName(QStringLiteral("video.mp4"));
    addFeed(QStringLiteral("Zeta"));
    addFeed(QStringLiteral("Alpha"));
    context().save();
    makeWindow();
    controller->setSelectedFeedID(feed->id());
    settle();

    // "Zeta" was added before "Alpha", so this order shows that the submenu does not follow the
    // order of adding. "Current" is absent because the episodes are already in it.
    const QString moveTargets = QStringLiteral("Move to Feed [Alpha, Zeta]");
    const QString dash = QStringLiteral("—");
    // Processing is not wired in this window: its item is there but off.
    const QString process = QStringLiteral("Process Again (off)");
    struct Case {
        const char* name;
        QList<Episode*> selection;
        Episode* clicked;
        // Decides the retention group: under the age rule there is a timer, so "Reset Timer" is
        // offered; under the count rule it is left out while "Keep Forever" stays.
        AutoDeletePolicy policy;
        QStringList expected;
    };
    // The case with three episodes drops the items that make sense for one episode only, such as
    // editing, exporting and showing the file. Its selection mixes hidden and shown episodes, so
    // both RSS commands appear, and two of the three lack a video, so the download is offered.
    const Case cases[] = {
        {"youtube audio only, age rule",
         {audioOnly},
         audioOnly,
         AutoDeletePolicy::age,
         {QStringLiteral("Edit Metadata…"), QStringLiteral("Download Video Version"), process,
          QStringLiteral("Hide from RSS"), dash, QStringLiteral("Show in Files"), QStringLiteral("Export Audio…"),
          moveTargets, dash, QStringLiteral("Reset Timer"), QStringLiteral("Keep Forever"), dash,
          QStringLiteral("Delete Episode")}},
        {"youtube audio only, count rule",
         {audioOnly},
         audioOnly,
         AutoDeletePolicy::count,
         {QStringLiteral("Edit Metadata…"), QStringLiteral("Download Video Version"), process,
          QStringLiteral("Hide from RSS"), dash, QStringLiteral("Show in Files"), QStringLiteral("Export Audio…"),
          moveTargets, dash, QStringLiteral("Keep Forever"), dash, QStringLiteral("Delete Episode")}},
        {"local file",
         {local},
         local,
         AutoDeletePolicy::age,
         {QStringLiteral("Edit Metadata…"), QStringLiteral("Paste YouTube Link"), process,
          QStringLiteral("Hide from RSS"), dash, QStringLiteral("Show in Files"), QStringLiteral("Export Audio…"),
          moveTargets, dash, QStringLiteral("Reset Timer"), QStringLiteral("Keep Forever"), dash,
          QStringLiteral("Delete Episode")}},
        {"both tracks",
         {both},
         both,
         AutoDeletePolicy::age,
         {QStringLiteral("Edit Metadata…"), process, QStringLiteral("Hide from RSS"), dash,
          QStringLiteral("Show in Files"), QStringLiteral("Export Audio…"), QStringLiteral("Export Video…"),
          moveTargets, dash, QStringLiteral("Reset Timer"), QStringLiteral("Keep Forever"), dash,
          QStringLiteral("Delete Audio Track Only"), QStringLiteral("Delete Video Track Only"),
          QStringLiteral("Delete Episode")}},
        {"video only",
         {videoOnly},
         videoOnly,
         AutoDeletePolicy::age,
         {QStringLiteral("Edit Metadata…"), QStringLiteral("Extract Audio Track"), process,
          QStringLiteral("Hide from RSS"), dash, QStringLiteral("Show in Files"), QStringLiteral("Export Video…"),
          moveTargets, dash, QStringLiteral("Reset Timer"), QStringLiteral("Keep Forever"), dash,
          QStringLiteral("Delete Episode")}},
        {"three selected, one hidden",
         {audioOnly, hidden, both},
         hidden,
         AutoDeletePolicy::age,
         {QStringLiteral("Download Video Version"), QStringLiteral("Process 3 Episodes Again (off)"),
          QStringLiteral("Hide Episodes from RSS"), QStringLiteral("Show Episodes in RSS"), dash, moveTargets, dash,
          QStringLiteral("Reset Timer"), QStringLiteral("Keep Forever"), dash, QStringLiteral("Delete 3 Episodes")}},
        {"a click outside the selection applies to the clicked row alone",
         {audioOnly, both},
         hidden,
         AutoDeletePolicy::age,
         {QStringLiteral("Edit Metadata…"), QStringLiteral("Download Video Version"), process,
          QStringLiteral("Show in RSS"), dash, QStringLiteral("Show in Files"), QStringLiteral("Export Audio…"),
          moveTargets, dash, QStringLiteral("Reset Timer"), QStringLiteral("Keep Forever"), dash,
          QStringLiteral("Delete Episode")}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Set before the menu is built, because each menu reflects the policy of that moment. The
        // cases share one window, so each sets both the policy and the selection anew.
        preferences.setAutoDeletePolicy(test.policy);
        EXPECT_EQ(menuText(menuFor(test.selection, test.clicked)), test.expected);
    }

    // Kept forever: only "Enable Auto-Delete" in the retention group.
    audioOnly->setAutoDeleteEnabled(false);
    // The last case left the age rule in force, under which "Reset Timer" would otherwise appear;
    // its absence here is therefore due to the episode's own flag.
    const QStringList kept = menuText(menuFor({audioOnly}, audioOnly));
    EXPECT_TRUE(kept.contains(QStringLiteral("Enable Auto-Delete")));
    EXPECT_FALSE(kept.contains(QStringLiteral("Keep Forever")));
    EXPECT_FALSE(kept.contains(QStringLiteral("Reset Timer")));
}

// With a single feed there is nowhere to move an episode to, so the submenu is left out altogether
// rather than shown empty.
TEST_F(FeedDetailDepthTest, ContextMenuHasNoMoveTargetsInALibraryOfOneFeed)
{
    PodcastFeed* feed = addFeed(QStringLiteral("Only"));
    Episode* episode = addEpisode(feed, QStringLiteral("One"));
    context().save();
    makeWindow();
    const QStringList text = menuText(menuFor({episode}, episode));
    // The texts are joined first because a submenu reads "Move to Feed [...]"; asking the list for
    // the exact label would pass even if the submenu were there.
    EXPECT_FALSE(text.join(u'|').contains(QStringLiteral("Move to Feed")));
}

// Follows the command all the way to the written feed file and reads it back with a feed parser,
// so the test covers what a podcast app would receive and not just the flag on the episode.
TEST_F(FeedDetailDepthTest, HideFromRSSRemovesTheItemFromTheFeedDocumentAndShowBringsItBack)
{
    PodcastFeed* feed = addFeed(QStringLiteral("Published"));
    Episode* kept = addEpisode(feed, QStringLiteral("Stays"), 1);
    Episode* hidden = addEpisode(feed, QStringLiteral("Goes"), 2);
    context().save();
    makeWindow();
    controller->setSelectedFeedID(feed->id());
    settle();
    auto titles = [&] {
        // The feed file is written apart from the command, so pending writes are finished first;
        // otherwise the previous document could be read.
        finishWrites();
        QStringList found;
        for (const QJsonValue& entry : TestSupport::feedparserEntries(libraryPath(feed->feedFileName()))) {
            found.append(entry[QStringLiteral("title")].toString());
        }
        return found;
    };

    // The menu is built anew for each command, since its label depends on the state: "Hide from
    // RSS" now, and "Show in RSS" once the episode is hidden.
    ASSERT_TRUE(run(menuFor({hidden}, hidden), QStringLiteral("Hide from RSS")));
    EXPECT_TRUE(hidden->isHiddenFromRSS());
    // Nothing is left unsaved: the command stores its own change, as the test does not call save()
    // after it.
    EXPECT_FALSE(context().hasChanges());
    EXPECT_EQ(titles(), QStringList{QStringLiteral("Stays")});

    ASSERT_TRUE(run(menuFor({hidden}, hidden), QStringLiteral("Show in RSS")));
    EXPECT_FALSE(hidden->isHiddenFromRSS());
    // Only the number is compared, so the order of the two items in the document is left open
    // here.
    EXPECT_EQ(titles().size(), 2);
    EXPECT_FALSE(kept->isHiddenFromRSS());
}

// Goes through the three retention commands in turn with a rule of 7 days. Each step starts from
// the state the previous one left, so their order is part of the test.
TEST_F(FeedDetailDepthTest, RetentionItemsRestartOnlyRunningTimersAndKeepForeverClearsThem)
{
    PodcastFeed* feed = addFeed(QStringLiteral("Feed"));
    Episode* running = addEpisode(feed, QStringLiteral("Running"), 2);
    Episode* keptForever = addEpisode(feed, QStringLiteral("Kept"), 1);
    keptForever->setAutoDeleteEnabled(false);
    // Together with the flag above this is the full "kept forever" state: auto-delete off and no
    // expiry date. The two go together in the checks below as well.
    keptForever->setExpiresAt(std::nullopt);
    preferences.setAutoDeletePolicy(AutoDeletePolicy::age);
    preferences.setAutoDeleteRetentionDays(7);
    context().save();
    makeWindow();
    controller->setSelectedFeedID(feed->id());
    settle();

    // Both episodes are selected, yet only the one with a running timer may get a new date. Giving
    // the other a date would quietly undo the wish to keep it.
    ASSERT_TRUE(run(menuFor({running, keptForever}, running), QStringLiteral("Reset Timer")));
    // The date counts from now, not from the old expiry: reset at day 0 it is day 7, whatever was
    // left before. The comparison can be exact because the fixture's clock is not advanced in this
    // test.
    EXPECT_EQ(running->expiresAt(), clock.now().addDays(7));
    EXPECT_FALSE(keptForever->autoDeleteEnabled()) << "an episode kept forever stays kept";
    EXPECT_FALSE(keptForever->expiresAt().has_value());

    ASSERT_TRUE(run(menuFor({running}, running), QStringLiteral("Keep Forever")));
    EXPECT_FALSE(running->autoDeleteEnabled());
    EXPECT_FALSE(running->expiresAt().has_value());
    EXPECT_FALSE(context().hasChanges());

    // Turning the rule back on grants the full 7 days again. The old date was cleared by "Keep
    // Forever", so there is no remainder to resume.
    ASSERT_TRUE(run(menuFor({running}, running), QStringLiteral("Enable Auto-Delete")));
    EXPECT_TRUE(running->autoDeleteEnabled());
    EXPECT_EQ(running->expiresAt(), clock.now().addDays(7));
}

// A menu can stay open while the library changes under it. The items must then act on the episodes
// they were built for; going by row number, the command would hit a neighbour.
TEST_F(FeedDetailDepthTest, ContextMenuActsOnTheEpisodeIdsItWasBuiltFor)
{
    PodcastFeed* feed = addFeed(QStringLiteral("Feed"));
    Episode* first = addEpisode(feed, QStringLiteral("First"), 2);
    Episode* second = addEpisode(feed, QStringLiteral("Second"), 1);
    context().save();
    makeWindow();
    controller->setSelectedFeedID(feed->id());
    settle();
    // The items are kept in a variable and run later, which stands for the menu staying open; the
    // other tests build a menu and run it at once.
    const std::vector<EpisodeMenuItem> items = menuFor({second}, second);
    // A new episode arrives on top while the menu is open: the rows shift, the ids do not.
    addEpisode(feed, QStringLiteral("Newest"), 9);
    // Saving and settling lets the list take in the new episode, so the rows have really moved
    // before the old commands run.
    context().save();
    settle();
    ASSERT_TRUE(run(items, QStringLiteral("Hide from RSS")));
    EXPECT_TRUE(second->isHiddenFromRSS());
    EXPECT_FALSE(first->isHiddenFromRSS());

    // Deleting asks first, and this is the answer the fixture will give. Without the yes the list
    // of deleted ids would stay empty.
    confirmAnswer = true;
    ASSERT_TRUE(run(items, QStringLiteral("Delete Episode")));
    EXPECT_EQ(deletedEpisodeIDs, QList<QUuid>{second->id()});
    // Exactly one question, naming the episode. This also shows that hiding the episode just
    // before did not ask.
    EXPECT_EQ(askedTitles, QStringList{QStringLiteral("Delete Second?")});
}

// Walks one search field through its states: spaces, one match, a later second match, no match and
// cleared. The matches lie in two feeds, one in a title and one in a description, so both the
// grouping and the searched fields are covered.
TEST_F(FeedDetailDepthTest, SearchListsMatchesOfAllFeedsGroupedWithTheirCount)
{
    PodcastFeed* news = addFeed(QStringLiteral("News"), 0);
    PodcastFeed* talks = addFeed(QStringLiteral("Talks"), 1);
    addEpisode(news, QStringLiteral("Morning briefing"), 1);
    Episode* history = addEpisode(talks, QStringLiteral("A talk"), 2);
    // The word is in the description alone and in capitals, while the query is "hist": the match
    // has to ignore case and look beyond the title.
    history->setEpisodeDescription(QStringLiteral("All about HISTORY of maps"));
    context().save();
    MainWindow& shown = makeWindow();
    controller->setSelectedFeedID(news->id());
    settle();
    FeedDetailView& detail = shown.feedDetail();
    EpisodeSearchResults& results = detail.searchResults();
    // Watches the model from here on and aborts the run as soon as its signals and its rows
    // disagree, for instance when rows are removed without being announced.
    QAbstractItemModelTester tester(&results.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The search runs in the background; its rows are listed once it is done.
    const auto searched = [&] {
        settle();
        ASSERT_TRUE(TestSupport::spinUntil([&] { return results.model().showsCurrentQuery(); }));
    };

    detail.searchField().setText(QStringLiteral("   "));
    EXPECT_FALSE(detail.showsSearchResults()) << "spaces show the selected feed";

    detail.searchField().setText(QStringLiteral("hist"));
    searched();
    ASSERT_TRUE(detail.showsSearchResults());
    EXPECT_EQ(results.countText(), QStringLiteral("1 result across 1 feed"));
    // Two rows for one match: the feed's heading and the episode below it. The number of rows is
    // therefore higher than the number in the count text.
    ASSERT_EQ(results.model().rowCount(), 2);
    EXPECT_EQ(results.model().index(0).data().toString(), QStringLiteral("Talks"));
    EXPECT_TRUE(results.model().index(0).data(SearchResultsModel::HeadingRole).toBool());
    EXPECT_EQ(results.model().index(1).data().toString(), QStringLiteral("A talk"));

    // Picking a result in another feed moves the sidebar there; the results stay.
    results.list().selectionModel()->select(results.model().index(1), QItemSelectionModel::ClearAndSelect);
    // The episode selection is checked before events settle, as it follows the click directly; the
    // change of feed is checked after settle().
    EXPECT_EQ(controller->selectedEpisodeIDs(), QSet<QUuid>{history->id()});
    settle();
    EXPECT_EQ(controller->selectedFeedID(), talks->id());
    EXPECT_TRUE(detail.showsSearchResults());
    EXPECT_EQ(detail.searchField().text(), QStringLiteral("hist"));

    // A second match in the other feed: plural results, plural feeds.
    addEpisode(news, QStringLiteral("History hour"), 3);
    context().save();
    settle();
    // Waits for the number rather than for showsCurrentQuery(): the query is still "hist", so that
    // could already be true of the earlier rows.
    ASSERT_TRUE(TestSupport::spinUntil([&] { return results.model().resultCount() == 2; }));
    EXPECT_EQ(results.countText(), QStringLiteral("2 results across 2 feeds"));
    EXPECT_EQ(results.model().index(0).data().toString(), QStringLiteral("News")) << "feeds in sidebar order";

    // Clearing the selection leaves the feed selection alone.
    results.list().clearSelection();
    // Deselecting a result means that no episode is chosen. The sidebar must not jump back to the
    // first feed because of it.
    EXPECT_EQ(controller->selectedFeedID(), talks->id());

    detail.searchField().setText(QStringLiteral("zebra"));
    searched();
    EXPECT_TRUE(results.showsNoResults());
    // With no match the count text is empty rather than "0 results"; the placeholder says it
    // instead and repeats the query.
    EXPECT_TRUE(results.countText().isEmpty());
    EXPECT_TRUE(
        results.findChild<QLabel*>(QStringLiteral("placeholderTitle"))->text().contains(QStringLiteral("zebra")));

    detail.searchField().clear();
    EXPECT_FALSE(detail.showsSearchResults());
}

// A keystroke in the search field never searches the library on the main thread: the field
// takes the text at once and the search runs on the thread pool (held here until the test lets
// it go), the rows of the earlier search staying until it is done, and nothing says "No Results"
// meanwhile. Results out of sight are dropped and not searched again when the library changes.
TEST_F(FeedDetailDepthTest, TypingASearchLeavesTheSearchingToTheBackground)
{
    PodcastFeed* talks = addFeed(QStringLiteral("Talks"), 0);
    addEpisode(talks, QStringLiteral("History of maps"), 1);
    addEpisode(talks, QStringLiteral("History of ships"), 2);
    context().save();
    MainWindow& shown = makeWindow();
    settle();
    FeedDetailView& detail = shown.feedDetail();
    SearchResultsModel& results = detail.searchResults().model();

    {
        // The braces decide how long the pool is held: the search cannot run inside them, so the
        // state in between can be checked without a race. It is released at the closing brace,
        // before the wait that follows.
        HeldPool held;
        detail.searchField().setText(QStringLiteral("hist"));
        settle();
        EXPECT_TRUE(results.isSearching());
        // With the pool held there can be rows only if the typing itself did the search.
        EXPECT_EQ(results.rowCount(), 0) << "searched on the main thread";
        EXPECT_FALSE(detail.searchResults().showsNoResults()) << "nothing is said before the search is done";
    }
    ASSERT_TRUE(TestSupport::spinUntil([&] { return results.showsCurrentQuery(); }));
    // One heading and the two episodes, "History of maps" and "History of ships".
    EXPECT_EQ(results.rowCount(), 3);

    {
        HeldPool held;
        detail.searchField().setText(QStringLiteral("history of m"));
        settle();
        EXPECT_EQ(results.rowCount(), 3) << "the earlier rows stay while the next search runs";
        // The model knows which query its rows belong to, apart from the text in the field. The
        // two differ while a search is under way, and this is what showsCurrentQuery() is waited
        // on for.
        EXPECT_EQ(results.shownQuery(), QStringLiteral("hist"));
    }
    ASSERT_TRUE(TestSupport::spinUntil([&] { return results.showsCurrentQuery(); }));
    // "history of m" leaves the heading and "History of maps"; the ships episode goes on with an
    // "s" at that place.
    EXPECT_EQ(results.rowCount(), 2);

    detail.searchField().clear();
    // Clearing takes effect at once; there is no wait here, as an empty field needs no search.
    EXPECT_EQ(results.rowCount(), 0);
    // This title would match the query "hist" from before, so if hidden results were still kept up
    // to date, a search would start or rows would appear below.
    addEpisode(talks, QStringLiteral("History of roads"), 3);
    context().save();
    settle();
    EXPECT_FALSE(results.isSearching()) << "hidden results were searched again";
    EXPECT_EQ(results.rowCount(), 0);
}

// The texts that a search compares are kept on each episode, and making them is a step of its own.
// The test checks that the step covers all episodes and that a second run redoes just the one
// whose text changed.
TEST_F(FeedDetailDepthTest, SearchableTextsAreMadeAheadOfTheFirstSearchAndRemadeOnlyForChangedEpisodes)
{
    PodcastFeed* talks = addFeed(QStringLiteral("Talks"), 0);
    Episode* maps = addEpisode(talks, QStringLiteral("History of maps"), 1);
    Episode* ships = addEpisode(talks, QStringLiteral("History of ships"), 2);
    maps->setEpisodeDescription(QStringLiteral("Mercator and the long voyage"));
    context().save();
    // Only the controller is made, without a window, so nothing but the calls below asks for the
    // search texts.
    makeController();
    // Runs the asynchronous preparation to its end from plain test code: starts it, then lets
    // events through until the flag is set. Returns false when that takes too long.
    const auto prepare = [this] {
        bool done = false;
        // The controller and the flag go in as parameters instead of captures: the lambda object
        // is gone after this statement, while the coroutine may still be suspended, and captures
        // would go with it. What the references point to lives on until the wait below returns.
        [](AppController& app, bool& finished) -> QCoro::Task<> {
            co_await app.prepareSearchTexts();
            finished = true;
        }(*controller, done);
        return TestSupport::spinUntil([&] { return done; });
    };
    const auto current = [](const Episode* episode) {
        const auto kept = episode->keptSearchTexts();
        // Kept texts are valid for one title, description, channel name and locale. Missing texts
        // and texts made from older values both give false.
        return kept && kept->isFor(episode->title(), episode->episodeDescription(), episode->channelName(), QLocale());
    };
    // New and saved episodes have no search texts yet, which makes the first prepare() the one
    // that creates them.
    EXPECT_FALSE(maps->keptSearchTexts()) << "made before anything asked for them";

    ASSERT_TRUE(prepare());
    EXPECT_TRUE(current(maps));
    EXPECT_TRUE(current(ships));
    // The word is from the description, in other letter case, so both the description and the case
    // folding are part of the kept texts.
    EXPECT_TRUE(maps->keptSearchTexts()->matches(SearchQuery(QStringLiteral("VOYAGE"), QLocale())));

    // Held on to so that it can be compared after the second run: equal means the entry was left
    // alone, and not merely made again with the same words.
    const auto shipsTexts = ships->keptSearchTexts();
    maps->setEpisodeDescription(QStringLiteral("Portolan charts"));
    ASSERT_TRUE(prepare());
    EXPECT_TRUE(current(maps)) << "the changed description was not made again";
    // The old word must be gone as well as the new one found; adding to the old texts instead of
    // replacing them would pass the check on the new word alone.
    EXPECT_FALSE(maps->keptSearchTexts()->matches(SearchQuery(QStringLiteral("voyage"), QLocale())));
    EXPECT_TRUE(maps->keptSearchTexts()->matches(SearchQuery(QStringLiteral("portolan"), QLocale())));
    EXPECT_EQ(ships->keptSearchTexts(), shipsTexts) << "an unchanged episode's texts were made again";
}

// Checks the buttons for each mix of podcast app and online state, then what they copy, and then
// the count, description and publishing marks of the same header.
TEST_F(FeedDetailDepthTest, FeedHeaderOffersTheLinksOfThePreferredAppAndCountsEpisodes)
{
    PodcastFeed* feed = addFeed(QStringLiteral("Shown"));
    addEpisode(feed, QStringLiteral("Only one"));
    context().save();
    makeWindow();
    controller->setSelectedFeedID(feed->id());
    settle();
    FeedHeader& header = window->feedDetail().header();
    EXPECT_EQ(header.titleLabel().text(), QStringLiteral("Shown"));
    EXPECT_EQ(header.countLabel().text(), QStringLiteral("1 episode"));
    // An empty description hides its label. Visibility is asked relative to the header, so the
    // answer does not depend on the window being on screen.
    EXPECT_FALSE(header.descriptionLabel().isVisibleTo(&header));

    // One row of expectations. The app button exists for apps with a link of their own; the local
    // links menu exists for online feeds, where the main button no longer copies the local
    // address.
    struct Case {
        PreferredPodcastApp app;
        bool online;
        QString appButton; // empty: none shown
        bool localLinks;
        bool localAppLink;
    };
    // Apple Podcasts is the app here that has a button on a local feed too, and it alone adds a
    // second entry to the local menu: for an online feed that menu holds two entries, against one
    // for Castro.
    const Case cases[] = {
        {PreferredPodcastApp::overcast, false, {}, false, false},
        {PreferredPodcastApp::applePodcasts, false, QStringLiteral("Copy Apple Podcasts Link"), false, true},
        {PreferredPodcastApp::castro, true, QStringLiteral("Copy Castro Link"), true, false},
        {PreferredPodcastApp::applePodcasts, true, QStringLiteral("Copy Apple Podcasts Link"), true, true},
        {PreferredPodcastApp::other, true, {}, true, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(rawValue(test.app).toStdString() + (test.online ? " online" : " local"));
        preferences.setPreferredPodcastApp(test.app);
        feed->setIsOnline(test.online);
        // The preference and the feed were just changed without a save, so the header is told
        // directly to read them again.
        header.refresh();
        EXPECT_TRUE(header.copyLinkButton().isVisibleTo(&header));
        EXPECT_TRUE(header.editButton().isVisibleTo(&header));
        EXPECT_EQ(header.appLinkButton().isVisibleTo(&header), !test.appButton.isEmpty());
        if (!test.appButton.isEmpty()) {
            EXPECT_EQ(header.appLinkButton().text(), test.appButton);
        }
        EXPECT_EQ(header.localLinksButton().isVisibleTo(&header), test.localLinks);
        if (!test.localLinks) {
            // No menu is offered in this case, so there are no entries to compare.
            continue;
        }
        QStringList items;
        for (QAction* action : header.localLinksButton().menu()->actions()) {
            // Hidden actions are passed over: the menu may hold an entry that is not offered for
            // the current app, and what counts is what the person sees.
            if (action->isVisible()) {
                items.append(action->text());
            }
        }
        QStringList expected{QStringLiteral("Copy Local Link")};
        if (test.localAppLink) {
            expected.append(QStringLiteral("Copy Local Apple Podcasts Link"));
        }
        EXPECT_EQ(items, expected);
    }

    // Apple Podcasts on a local feed copies the local address with the "podcast" scheme.
    feed->setIsOnline(false);
    preferences.setPreferredPodcastApp(PreferredPodcastApp::applePodcasts);
    header.refresh();
    header.appLinkButton().click();
    EXPECT_TRUE(clipboard.text().value_or(QString()).startsWith(QStringLiteral("podcast://")))
        << clipboard.text().value_or(QString()).toStdString();
    // The plain copy button on the same local feed gives an http address, so the two buttons
    // differ in the scheme even though both lead to the local feed.
    header.copyLinkButton().click();
    EXPECT_TRUE(clipboard.text().value_or(QString()).startsWith(QStringLiteral("http://")))
        << clipboard.text().value_or(QString()).toStdString();

    // Zero episodes read in the plural; a description shows.
    feed->setFeedDescription(QStringLiteral("About things"));
    for (Episode* episode : episodes()) {
        context().remove(episode);
    }
    context().save();
    settle();
    // The number 1 takes the singular and 0 the plural, so the wording cannot be chosen by "more
    // than one".
    EXPECT_EQ(header.countLabel().text(), QStringLiteral("0 episodes"));
    EXPECT_TRUE(header.descriptionLabel().isVisibleTo(&header));

    // The small progress indicator only while the feed is being published.
    EXPECT_FALSE(header.publishingIndicator().isVisibleTo(&header));
    // The indicator follows the controller's set of feeds being published, with no settle() in
    // between.
    controller->setPublishingFeedIDs({feed->id()});
    EXPECT_TRUE(header.publishingIndicator().isVisibleTo(&header));
}

// The person can take as long as they like in the file panel, and the feed or the window may
// disappear meanwhile. The picture belongs to the feed the panel was opened for: if that feed is
// gone nobody gets it, and if just the window is gone the feed still does.
TEST_F(FeedDetailDepthTest, ArtworkPanelOutlivedByItsFeedOrItsHeaderGivesNoOtherFeedThePicture)
{
    PodcastFeed* doomed = addFeed(QStringLiteral("Doomed"));
    PodcastFeed* other = addFeed(QStringLiteral("Other"));
    context().save();
    makeWindow();
    const QString picture = scratch.filePath(QStringLiteral("cover.jpg"));
    TestSupport::writeFile(picture, ImportFixture::jpegBytes(64, 64));
    const QUuid otherID = other->id();
    auto chooseFor = [&](const QUuid& feedID) {
        controller->setSelectedFeedID(feedID);
        settle();
        // The answer is queued before the click, since the panel takes its reply from there when
        // the button opens it.
        fileDialogs.queueReply({picture});
        window->feedDetail().header().artworkButton().click();
    };

    // The feed is deleted while the panel is up; the panel then returns a picture.
    fileDialogs.whileOpen = [&] { controller->deleteFeed(doomed); };
    chooseFor(doomed->id());
    // Work on the picture could still be on the pool, so that is emptied and its results delivered
    // first. Without this, the checks that nothing was stored could pass merely by being early.
    Platform::workPool().waitForDone();
    settle();
    // Proves that the panel did open; had the click done nothing, the checks below would hold
    // without testing anything.
    ASSERT_EQ(fileDialogs.requests.size(), 1);
    for (const PodcastFeed* feed : context().fetch<PodcastFeed>()) {
        EXPECT_FALSE(feed->hasCustomArtwork()) << feed->title().toStdString();
    }
    // The stored file is checked next to the flag, since a picture could be written into the
    // directory without the feed being marked.
    EXPECT_FALSE(QFileInfo::exists(storage.feedDirectory(*other) + QStringLiteral("/artwork.jpg")));

    // The header goes while the panel is up (its window was closed behind it): the picture the
    // user chose still goes to the feed it was chosen for.
    fileDialogs.whileOpen = [&] {
        // The two testers go before the window, so that they are not left watching models while
        // the window takes those down.
        episodeTester.reset();
        feedTester.reset();
        window.reset();
    };
    chooseFor(otherID);
    // The function refers to things of this test and is needed no longer, so it is taken out of
    // the fixture's dialogs.
    fileDialogs.whileOpen = nullptr;
    EXPECT_TRUE(spinUntil([&] { return other->hasCustomArtwork(); }));
}

// The four rows cover a channel that is off, a playlist, an audio podcast and a video podcast,
// which between them give each symbol, tint and format state checked here. Afterwards the same
// rows are used to browse and to delete.
TEST_F(FeedDetailDepthTest, SubscriptionRowsShowKindStatusAndFormatAndDeleteAfterAsking)
{
    PodcastFeed* feed = addFeed(QStringLiteral("Subscribed"));
    ChannelSubscription* channel = addSubscription(feed, QStringLiteral("youtube"), QStringLiteral("Off channel"),
                                                   QStringLiteral("https://www.youtube.com/@off"), false);
    ChannelSubscription* playlist =
        addSubscription(feed, QStringLiteral("youtube"), QStringLiteral("List"),
                        QStringLiteral("https://www.youtube.com/playlist?list=PL123"), true);
    ChannelSubscription* audioPodcast = addSubscription(feed, QStringLiteral("rss"), QStringLiteral("Audio podcast"),
                                                        QStringLiteral("https://example.com/a.xml"), true);
    ChannelSubscription* videoPodcast = addSubscription(feed, QStringLiteral("rss"), QStringLiteral("Video podcast"),
                                                        QStringLiteral("https://example.com/v.xml"), true);
    // A podcast that carries video has a choice of format, as a YouTube source does; the audio
    // podcast has nothing to choose, so its picker stays hidden.
    videoPodcast->setRssHasVideo(true);
    videoPodcast->setPreferredFormatRaw(QStringLiteral("both"));
    context().save();
    makeWindow();
    controller->setSelectedFeedID(feed->id());
    settle();
    // A reference to the header's own list, not a copy, so rows[2] further down is whatever row
    // stands there at that time.
    const std::vector<SubscriptionRow*>& rows = window->feedDetail().header().subscriptionRows();
    ASSERT_EQ(rows.size(), 4u);

    struct Expected {
        QString symbol;
        bool tinted;
        bool formatShown;
        QString status;
    };
    // In the order in which the subscriptions were added. A channel switched off changes its
    // symbol and loses its tint.
    const Expected expected[] = {
        {QStringLiteral("antenna.radiowaves.left.and.right.slash"), false, false, QStringLiteral("Sync off")},
        {QStringLiteral("list.and.film"), true, true, QStringLiteral("Watching new uploads")},
        {QStringLiteral("dot.radiowaves.up.forward"), true, false, QStringLiteral("Watching new uploads")},
        {QStringLiteral("dot.radiowaves.up.forward"), true, true, QStringLiteral("Watching new uploads")},
    };
    // The size was asserted to be 4 above, so the index stays within the table of four
    // expectations.
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i]->symbol(), expected[i].symbol);
        EXPECT_EQ(rows[i]->statusText(), expected[i].status);
        EXPECT_EQ(rows[i]->symbolTinted(), expected[i].tinted);
        EXPECT_EQ(rows[i]->formatPicker().isVisibleTo(rows[i]), expected[i].formatShown);
        EXPECT_TRUE(rows[i]->browseButton().isVisibleTo(rows[i]));
    }
    EXPECT_EQ(rows[3]->formatPicker().currentText(), QStringLiteral("Both"));
    EXPECT_FALSE(rows[0]->syncSwitch().isChecked());
    EXPECT_TRUE(rows[1]->syncSwitch().isChecked());
    playlist->setIsEnabled(false);
    // The subscription was changed without saving, so the row is refreshed by hand.
    rows[1]->refresh();
    EXPECT_EQ(rows[1]->symbol(), QStringLiteral("list.and.film")) << "a playlist keeps its symbol when off";
    EXPECT_EQ(rows[1]->statusText(), QStringLiteral("Sync off"));

    // "Browse" asks the window for the subscription's browser.
    rows[0]->browseButton().click();
    EXPECT_EQ(controller->viewingChannel(), channel);
    ASSERT_NE(window->subscriptionBrowser(), nullptr);
    window->subscriptionBrowser()->close();
    // Closing the browser clears the request at once, without waiting for events.
    EXPECT_EQ(controller->viewingChannel(), nullptr);

    // Delete asks first: kept when the person declines, gone (row and all) once they confirm.
    const QUuid audioID = audioPodcast->id();
    // Gathers the text of every label in the rows on show. That tells whether a name is really
    // gone from the header, and not just whether the number of rows is right.
    const auto shownTexts = [&] {
        QStringList texts;
        for (const SubscriptionRow* row : window->feedDetail().header().subscriptionRows()) {
            for (const QLabel* label : row->findChildren<QLabel*>()) {
                texts.append(label->text());
            }
        }
        return texts;
    };
    ASSERT_TRUE(shownTexts().contains(QStringLiteral("Audio podcast")));
    confirmAnswer = false;
    rows[2]->deleteButton().click();
    settle();
    EXPECT_EQ(askedTitles, QStringList{QStringLiteral("Delete Audio podcast?")});
    EXPECT_NE(context().object<ChannelSubscription>(audioID), nullptr) << "declined: kept";
    EXPECT_EQ(window->feedDetail().header().subscriptionRows().size(), 4u);
    confirmAnswer = true;
    rows[2]->deleteButton().click();
    settle();
    // The second click asks again; the earlier refusal is not remembered.
    EXPECT_EQ(askedTitles.size(), 2);
    EXPECT_EQ(context().object<ChannelSubscription>(audioID), nullptr) << "confirmed: deleted";
    // The row may leave a little after the stored object, so the number of rows is waited for.
    ASSERT_TRUE(spinUntil([&] { return window->feedDetail().header().subscriptionRows().size() == 3u; }));
    EXPECT_FALSE(shownTexts().contains(QStringLiteral("Audio podcast"))) << shownTexts().join(u',').toStdString();
}

// Letters such as Ö and Å reach higher than plain capitals. The test draws each name with ample
// room, grabs the real label, and compares the number of rows with ink: a label that is too low
// cuts off the marks and has fewer.
TEST_F(FeedDetailDepthTest, SubscriptionNamesShowTheMarksAboveTheirCapitalsWhole)
{
    const QStringList names{QStringLiteral("Mismatch Öber"), QStringLiteral("Ångström Ärger")};
    PodcastFeed* feed = addFeed(QStringLiteral("Subscribed"));
    // Starts with a name without marks, so that the later renaming shows whether the row makes
    // room for a name that grows taller while it is visible.
    ChannelSubscription* renamed = addSubscription(feed, QStringLiteral("rss"), QStringLiteral("Plain"),
                                                   QStringLiteral("https://example.com/a.xml"), true);
    addSubscription(feed, QStringLiteral("youtube"), names[1], QStringLiteral("https://www.youtube.com/@b"), true);
    context().save();
    makeWindow();
    controller->setSelectedFeedID(feed->id());
    settle();
    // A name changed while its row shows.
    renamed->setChannelName(names[0]);
    context().save();
    settle();
    const QFont standard = window->font();
    for (const qreal scale : {1.0, 1.3, 1.8}) {
        QFont font = standard;
        // Scaled from the window's first font each time, so the steps do not multiply: from 10
        // points they give 10, 13 and 18.
        font.setPointSizeF(standard.pointSizeF() * scale);
        window->setFont(font);
        settle();
        for (const SubscriptionRow* row : window->feedDetail().header().subscriptionRows()) {
            const QList<QLabel*> labels = row->findChildren<QLabel*>();
            // A row has several labels, with the status among them; the one whose text is a known
            // name is the one to measure.
            const auto named = std::find_if(labels.begin(), labels.end(),
                                            [&names](const QLabel* label) { return names.contains(label->text()); });
            ASSERT_NE(named, labels.end());
            QLabel& label = **named;
            SCOPED_TRACE(label.text().toStdString() + " at " + std::to_string(scale));
            // The same text drawn with room all round: every row of its ink must show in the row.
            const QFontMetrics metrics = label.fontMetrics();
            // As wide as the label, so a cut at the side affects both pictures alike, but much
            // higher. A label of 20 pixels with a font height of 18 gives 78 rows.
            QImage free(label.width(), 3 * label.height() + metrics.height(), QImage::Format_ARGB32_Premultiplied);
            free.fill(label.palette().color(QPalette::Window));
            {
                QPainter painter(&free);
                painter.setFont(label.font());
                painter.setPen(label.palette().color(QPalette::WindowText));
                // drawText() takes the baseline. With a label height of 20 and an ascent of 14 it
                // lies at 34, which leaves 20 free rows above the ascent for the marks.
                painter.drawText(QPoint(0, label.height() + metrics.ascent()), label.text());
            }
            const QImage shown = label.grab().toImage();
            EXPECT_EQ(inkedRows(shown), inkedRows(free));
        }
    }
}

// The channel list is fetched in ranges of 60 positions, and private entries are dropped after
// fetching. Paging has to go by position in the listing: going by the number of rows shown, the
// second range would start at 59 and bring entries twice.
TEST_F(FeedDetailDepthTest, ChannelBrowserPagesByListingPositionPastPrivateEntriesAndMarksImportedOnes)
{
    PodcastFeed* feed = addFeed(QStringLiteral("Channel feed"));
    ChannelSubscription* channel = addSubscription(feed, QStringLiteral("youtube"), QStringLiteral("Channel"),
                                                   QStringLiteral("https://www.youtube.com/@channel"), true);
    Episode* imported = youtubeEpisode(feed, QStringLiteral("Already here"));
    // Matches the id of the listing's second entry, so row 1 should be marked as imported.
    imported->setSourceIdentifier(QStringLiteral("video000002"));
    context().save();

    // 150 listing entries; two in the first range and one in the second are private.
    QJsonArray listing;
    for (int position = 1; position <= 150; ++position) {
        // Pads the position to six digits with zeros: 2 becomes "video000002" and 150 becomes
        // "video000150".
        const QString id = QStringLiteral("video%1").arg(position, 6, 10, QLatin1Char('0'));
        QJsonObject entry{{QStringLiteral("id"), id},
                          {QStringLiteral("title"), QStringLiteral("Upload %1").arg(position)},
                          {QStringLiteral("timestamp"), 1760000000 - position * 3600}};
        // Positions 10 and 30 fall in the range 1-60 and 70 in 61-120, so the ranges yield 58, 59
        // and, from the last 30 entries, 30 rows.
        if (position == 10 || position == 30 || position == 70) {
            entry.insert(QStringLiteral("title"), QStringLiteral("[Private video]"));
        }
        listing.append(entry);
    }
    const QString log = scratch.filePath(QStringLiteral("runs.jsonl"));
    // The scenario is written under another name and then renamed, so whoever reads it finds a
    // complete file or none.
    const QString staging = scenarioPath + QStringLiteral(".new");
    TestSupport::writeFile(
        staging,
        QJsonDocument(QJsonObject{{QStringLiteral("listing"), listing}, {QStringLiteral("log"), log}}).toJson());
    QFile::rename(staging, scenarioPath);
    // Reads back which ranges were asked for. Each log line is the JSON array of one run's
    // arguments; a line that is not JSON, such as the empty one after the last line break, gives
    // an empty array and adds nothing.
    auto requestedRanges = [&] {
        QStringList ranges;
        QFile file(log);
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                const QJsonArray args = QJsonDocument::fromJson(line).array();
                // The start option, its value, the end option and its value stand side by side, so
                // the start is at i + 1 and the end at i + 3. The bound keeps the last of these
                // inside the array.
                for (qsizetype i = 0; i + 3 < args.size(); ++i) {
                    if (args[i].toString() == QLatin1String("--playlist-start")) {
                        ranges.append(args[i + 1].toString() + u'-' + args[i + 3].toString());
                    }
                }
            }
        }
        return ranges;
    };

    makeWindow();
    // Paused, so that a job added below stays in the queue and can be counted.
    controller->downloads().setDownloadsPaused(true);
    controller->setViewingChannel(channel);
    auto* browser = qobject_cast<ChannelBrowserView*>(window->subscriptionBrowser());
    ASSERT_NE(browser, nullptr);
    ChannelBrowserModel& model = browser->model();
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_TRUE(spinUntil([&] { return !model.isLoading() && !model.uploads().isEmpty(); }));
    // 60 positions less the two private ones.
    EXPECT_EQ(model.uploads().size(), 58);
    EXPECT_TRUE(model.canLoadMore()) << "a full range of entries, though two were private";
    EXPECT_EQ(browser->content(), QStringLiteral("list"));
    EXPECT_TRUE(browser->loadMoreButton().isVisibleTo(browser));
    EXPECT_EQ(browser->loadMoreButton().text(), QStringLiteral("Load 60 More"));
    EXPECT_EQ(model.index(1).data(ChannelBrowserModel::MarkRole).toInt(), int(ChannelBrowserModel::Mark::imported));
    EXPECT_EQ(model.index(0).data(ChannelBrowserModel::MarkRole).toInt(), int(ChannelBrowserModel::Mark::add));
    // The rows are as wide as the list beside its scroll bar: every "Add" button is in sight.
    QListView& list = browser->list();
    ASSERT_TRUE(spinUntil([&] { return list.isVisible() && list.verticalScrollBar()->isVisible(); }));
    // Gives the list one more round of events to fit its rows to the width left beside the scroll
    // bar.
    QCoreApplication::processEvents();
    EXPECT_FALSE(list.horizontalScrollBar()->isVisible());
    for (const int row : {0, 1}) {
        const QRect rect = list.visualRect(model.index(row));
        // QRect::right() is the last pixel inside the rectangle, so in a viewport 300 wide the
        // highest allowed value is 299.
        EXPECT_LE(BrowserRows::markRect(rect).right(), list.viewport()->width() - 1) << "row " << row;
    }

    browser->loadMoreButton().click();
    // Checked right after the click, before events run: the button must be off at once so that a
    // second click finds nothing to press.
    EXPECT_FALSE(browser->loadMoreButton().isEnabled());
    EXPECT_EQ(browser->loadMoreButton().text(), QStringLiteral("Loading…"));
    model.loadMoreUploads(); // ignored while a further page loads
    ASSERT_TRUE(spinUntil([&] { return !model.isLoadingMore(); }));
    // 58 rows from before plus 59, as position 70 is private.
    EXPECT_EQ(model.uploads().size(), 117);
    EXPECT_TRUE(model.canLoadMore());
    browser->loadMoreButton().click();
    ASSERT_TRUE(spinUntil([&] { return !model.isLoadingMore(); }));
    // Positions 121 to 150 are the last 30, all of them public: 117 + 30.
    EXPECT_EQ(model.uploads().size(), 147);
    EXPECT_FALSE(model.canLoadMore()) << "the listing ended inside the range";
    EXPECT_FALSE(browser->loadMoreButton().isVisibleTo(browser));
    // Three fetches without gaps or overlap. The extra loadMoreUploads() call above would show
    // here as a fourth entry if it had been acted on.
    EXPECT_EQ(requestedRanges(),
              (QStringList{QStringLiteral("1-60"), QStringLiteral("61-120"), QStringLiteral("121-180")}));

    // Adding queues one job into the subscription's feed and marks the row.
    browser->addRow(0);
    EXPECT_EQ(model.index(0).data(ChannelBrowserModel::MarkRole).toInt(), int(ChannelBrowserModel::Mark::queued));
    ASSERT_EQ(queue().jobs().size(), 1);
    EXPECT_EQ(queue().jobs().front()->feedID(), feed->id());
    // The row is already marked as queued, so adding it again must leave the queue as it is.
    browser->addRow(0);
    EXPECT_EQ(queue().jobs().size(), 1) << "a video already queued is not queued twice";

    // The title filter: spaces filter nothing but hide the load button; no match shows the
    // no-results page.
    browser->searchField().setText(QStringLiteral("UPLOAD 14"));
    EXPECT_EQ(model.rowCount(), 11); // 14 and 140 … 149
    browser->searchField().setText(QStringLiteral("nothing like it"));
    EXPECT_EQ(browser->content(), QStringLiteral("noResults"));
    browser->searchField().setText(QStringLiteral("  "));
    EXPECT_EQ(model.rowCount(), 147);
    EXPECT_EQ(browser->content(), QStringLiteral("list"));
}

// A failed listing shows the program's own message in place of the list. After that, a slow
// listing is started and its sheet closed, to see that the answer arriving later brings nothing
// back.
TEST_F(FeedDetailDepthTest, ChannelBrowserShowsAFailedListingAndAClosedSheetTakesNoLateAnswer)
{
    PodcastFeed* feed = addFeed(QStringLiteral("Channel feed"));
    ChannelSubscription* channel = addSubscription(feed, QStringLiteral("youtube"), QStringLiteral("Channel"),
                                                   QStringLiteral("https://www.youtube.com/@channel"), true);
    context().save();
    setScenario({}, {}, {},
                {{QStringLiteral("stderr"), QStringLiteral("ERROR: This channel does not exist.")},
                 {QStringLiteral("exit"), 1}});
    makeWindow();
    controller->setViewingChannel(channel);
    auto* browser = qobject_cast<ChannelBrowserView*>(window->subscriptionBrowser());
    ASSERT_NE(browser, nullptr);
    // The page is in its loading state as soon as it opens; the listing's failure can only arrive
    // once events run.
    EXPECT_EQ(browser->content(), QStringLiteral("loading"));
    ASSERT_TRUE(spinUntil([&] { return !browser->model().isLoading(); }));
    EXPECT_EQ(browser->content(), QStringLiteral("error"));
    EXPECT_TRUE(browser->errorText().contains(QStringLiteral("does not exist"))) << browser->errorText().toStdString();

    // A slow listing whose sheet is closed meanwhile stores nothing anywhere.
    QJsonArray listing{QJsonObject{{QStringLiteral("id"), QStringLiteral("video000001")},
                                   {QStringLiteral("title"), QStringLiteral("Late")}}};
    // Takes one second before it answers, which leaves time to open and close the sheet first.
    setScenario({}, {}, {}, {{QStringLiteral("listing"), listing}, {QStringLiteral("sleep"), 1.0}});
    browser->close();
    settle();
    EXPECT_EQ(controller->viewingChannel(), nullptr);
    controller->setViewingChannel(channel);
    // A QPointer turns null when the dialog is deleted, which a plain pointer would not show; the
    // wait below depends on this.
    QPointer<QDialog> second = window->subscriptionBrowser();
    ASSERT_TRUE(second);
    second->close();
    ASSERT_TRUE(spinUntil([&] { return !second; }));
    // Longer than the one second the listing sleeps, so its answer would have come by now if
    // anything still waited for it.
    QTest::qWait(1500);
    EXPECT_EQ(controller->viewingChannel(), nullptr);
}

// Setting a second subscription while a sheet is open replaces the sheet. Closing normally clears
// the controller's request, and here that must not happen, or the new sheet would lose the
// subscription it was opened for.
TEST_F(FeedDetailDepthTest, ABrowserOpenedInPlaceOfAnotherKeepsItsRequest)
{
    PodcastFeed* feed = addFeed(QStringLiteral("Channel feed"));
    ChannelSubscription* first = addSubscription(feed, QStringLiteral("youtube"), QStringLiteral("First"),
                                                 QStringLiteral("https://www.youtube.com/@first"), true);
    ChannelSubscription* second = addSubscription(feed, QStringLiteral("youtube"), QStringLiteral("Second"),
                                                  QStringLiteral("https://www.youtube.com/@second"), true);
    context().save();
    // The listings fail straight away, as their content plays no part here.
    setScenario({}, {}, {}, {{QStringLiteral("exit"), 1}});
    makeWindow();
    controller->setViewingChannel(first);
    QPointer<QDialog> firstSheet = window->subscriptionBrowser();
    ASSERT_TRUE(firstSheet);

    // Closing the sheet it replaces must not clear the request the new sheet shows.
    controller->setViewingChannel(second);
    settle();
    EXPECT_EQ(controller->viewingChannel(), second);
    ASSERT_NE(window->subscriptionBrowser(), nullptr);
    // A new dialog takes the place of the old one; the old one is not filled again with the other
    // channel.
    EXPECT_NE(window->subscriptionBrowser(), firstSheet.data());
    EXPECT_EQ(window->subscriptionBrowser()->windowTitle(), QStringLiteral("Second"));
    window->subscriptionBrowser()->close();
    settle();
    EXPECT_EQ(controller->viewingChannel(), nullptr);
    // The replaced sheet is really deleted in the end and not just hidden.
    ASSERT_TRUE(spinUntil([&] { return !firstSheet; }));
}

// image() answers at once with what it has, a null image at first, and reports later through
// imageLoaded. The test goes through good pictures, refused addresses, answers that are too large
// or no picture, and files inside and outside the library.
TEST_F(FeedDetailDepthTest, RemoteImagesComeOnlyOverTheWebOrFromFilesAndWithinTheSizeCap)
{
    TestSupport::FakeHttpServer server([](const TestSupport::FakeHttpServer::Request& request) {
        const QString path = request.url().path();
        if (path == QStringLiteral("/huge.jpg")) {
            // More bytes than any thumbnail may take; the load must stop, not store it.
            return TestSupport::FakeHttpServer::text(200, QByteArray(RemoteImageLoader::kMaxImageBytes + 4096, 'x'),
                                                     "image/jpeg");
        }
        if (path == QStringLiteral("/page.html")) {
            return TestSupport::FakeHttpServer::text(200, "<html>not a picture</html>", "text/html");
        }
        return TestSupport::FakeHttpServer::text(200, ImportFixture::jpegBytes(900, 300), "image/jpeg");
    });
    // The library directory is passed in as the place from which local files may be read; the file
    // checks at the end rest on it.
    RemoteImageLoader loader(network, library.path());
    QList<QUrl> loaded;
    QObject::connect(&loader, &RemoteImageLoader::imageLoaded, &loader, [&](const QUrl& url) { loaded.append(url); });

    const QUrl good(server.baseUrl() + QStringLiteral("/wide.jpg"));
    EXPECT_TRUE(loader.image(good).isNull()) << "the first ask starts the load";
    ASSERT_TRUE(spinUntil([&] { return loaded.contains(good); }));
    const QImage wide = loader.image(good);
    // The source is 900 by 300. The longer side is brought to kMaxSide and the other keeps the
    // ratio of 3 to 1, hence a third of it.
    EXPECT_EQ(wide.size(), QSize(RemoteImageLoader::kMaxSide, RemoteImageLoader::kMaxSide / 3));

    // Other schemes, a web address without a host and a relative path: each lacks something that a
    // fetch over the web needs.
    for (const char* refused : {"ftp://example.com/a.jpg", "data:image/png;base64,AAAA", "javascript:alert(1)",
                                "http:///nohost.jpg", "file-like/relative.jpg"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(RemoteImageLoader::isFetchable(QUrl(QString::fromLatin1(refused))));
        EXPECT_TRUE(loader.image(QUrl(QString::fromLatin1(refused))).isNull());
    }
    EXPECT_EQ(loader.loadsInFlight(), 0) << "refused addresses start no request";

    const QUrl huge(server.baseUrl() + QStringLiteral("/huge.jpg"));
    const QUrl page(server.baseUrl() + QStringLiteral("/page.html"));
    loader.image(huge);
    loader.image(page);
    ASSERT_TRUE(spinUntil([&] { return loader.loadsInFlight() == 0; }));
    // Asked after the loads have ended, so a null image means here that the load gave no picture,
    // not that it is still under way.
    EXPECT_TRUE(loader.image(huge).isNull());
    EXPECT_TRUE(loader.image(page).isNull());
    const qsizetype requests = server.requests().size();
    loader.image(huge);
    EXPECT_EQ(server.requests().size(), requests) << "a failed picture is not fetched again and again";

    // A library file is read without the web (on the pool, as the web's pictures are decoded);
    // a file elsewhere, named by a feed, is not read at all, and a pipe inside the library would
    // hold a thread on its read.
    const QUrl file = QUrl::fromLocalFile(library.filePath(QStringLiteral("artwork.jpg")));
    // Lies directly in the library directory, which is what makes it readable, unlike the three
    // files further down.
    TestSupport::writeFile(file.toLocalFile(), ImportFixture::jpegBytes(64, 64));
    EXPECT_TRUE(loader.image(file).isNull()) << "the first ask starts the read";
    ASSERT_TRUE(spinUntil([&] { return loaded.contains(file); }));
    EXPECT_EQ(loader.image(file).size(), QSize(64, 64));
    const QString outside = scratch.filePath(QStringLiteral("private.jpg"));
    TestSupport::writeFile(outside, ImportFixture::jpegBytes(64, 64));
    // Starts with the library's path but climbs out through "..", into the neighbouring scratch
    // directory, and names the same file as above. Comparing the beginning of the text is not
    // enough to refuse it; the path has to be resolved first.
    const QString escape =
        library.filePath(QStringLiteral("../") + QFileInfo(outside).dir().dirName() + QStringLiteral("/private.jpg"));
    const QString pipe = library.filePath(QStringLiteral("pipe.jpg"));
    // Opening a pipe for reading blocks until somebody writes to it, and nobody does here. The
    // loader has to notice that it is no regular file before it opens it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    for (const QString& refused : {outside, escape, pipe}) {
        SCOPED_TRACE(refused.toStdString());
        EXPECT_TRUE(loader.image(QUrl::fromLocalFile(refused)).isNull());
        // Looked at directly after the ask, so the refusal has to come before any work is handed
        // to the pool.
        EXPECT_EQ(loader.loadsInFlight(), 0) << "nothing is read";
    }
}

namespace {

// A podcast directory and one podcast feed on 127.0.0.1. The feed has an audio item with a
// season and episode number and a video item; "/missing.xml" answers 404.
class PodcastServer {
public:
    PodcastServer()
    {
        // The handler keeps a pointer to this object for the server's whole life, so the object
        // must stay where it was made. Requests are told apart by their path alone, apart from the
        // search.
        server.setHandler([this](const TestSupport::FakeHttpServer::Request& request) {
            const QString path = request.url().path();
            if (path == QStringLiteral("/search")) {
                const QUrlQuery query(request.url());
                // The directory is asked twice for each term, once for podcasts and once for
                // episodes. The episode half finds nothing, so one suggestion in the list stems
                // from the podcast half.
                if (query.queryItemValue(QStringLiteral("entity")) == QStringLiteral("podcastEpisode")) {
                    return TestSupport::FakeHttpServer::text(200, R"({"results": []})", "application/json");
                }
                const QJsonObject row{{QStringLiteral("wrapperType"), QStringLiteral("track")},
                                      {QStringLiteral("kind"), QStringLiteral("podcast")},
                                      {QStringLiteral("collectionId"), 42},
                                      {QStringLiteral("collectionName"), QStringLiteral("History Hour")},
                                      {QStringLiteral("artistName"), QStringLiteral("Ann Archive")},
                                      {QStringLiteral("primaryGenreName"), QStringLiteral("History")},
                                      {QStringLiteral("feedUrl"), feedURL()}};
                return TestSupport::FakeHttpServer::text(
                    200, QJsonDocument(QJsonObject{{QStringLiteral("results"), QJsonArray{row}}}).toJson(),
                    "application/json");
            }
            if (path == QStringLiteral("/feed.xml")) {
                return TestSupport::FakeHttpServer::text(200, feedDocument().toUtf8(), "application/rss+xml");
            }
            return TestSupport::FakeHttpServer::text(404, "<html>Not Found</html>", "text/html");
        });
    }
    // Built from the server's own base address, so the directory entry, the feed and the
    // subscription agree on it whatever the port.
    QString feedURL() const { return server.baseUrl() + QStringLiteral("/feed.xml"); }
    QString feedDocument() const
    {
        const QString base = server.baseUrl();
        // Both enclosures take the server's address, as one arg() call fills every %1. The first
        // item is the newer one and has a length and numbers; the second has neither, so its row
        // can show a date alone.
        return QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd">
<channel><title>History Hour</title><description>Old things</description>
<item><title>The Fall of Rome</title><guid>rome-1</guid><pubDate>Mon, 01 Dec 2025 08:00:00 GMT</pubDate>
<itunes:duration>3600</itunes:duration><itunes:season>1</itunes:season><itunes:episode>2</itunes:episode>
<description>Empires end.</description>
<enclosure url="%1/rome.mp3" type="audio/mpeg" length="1000"/></item>
<item><title>Maps on Film</title><guid>maps-1</guid><pubDate>Sat, 01 Nov 2025 08:00:00 GMT</pubDate>
<enclosure url="%1/maps.mp4" type="video/mp4" length="1000"/></item>
</channel></rss>)")
            .arg(base);
    }
    // Counts all searches received, and on the way checks that each was for this term. A search
    // for a half-typed word thus fails the test instead of merely being left out of the count.
    int searchRequests(const QString& term) const
    {
        int count = 0;
        for (const auto& request : server.requests()) {
            if (request.url().path() == QStringLiteral("/search")) {
                EXPECT_EQ(QUrlQuery(request.url()).queryItemValue(QStringLiteral("term")), term);
                ++count;
            }
        }
        return count;
    }

    TestSupport::FakeHttpServer server;
};

} // namespace

// The pause before a search is measured on the test's clock, so nothing really waits for it. Four
// key presses must lead to a single search, and choosing its result must clear the field, add a
// subscription and queue an episode.
TEST_F(FeedDetailDepthTest, TypingSearchesTheDirectoryOnceAfterThePauseAndAChosenSuggestionSubscribes)
{
    PodcastServer podcasts;
    // Sends directory searches to the local server. Set before the window is made, as is the
    // import source that gives the search field its podcast wording.
    settings.setString(RSSService::kDirectoryBaseURLKey, podcasts.server.baseUrl());
    settings.setString(QStringLiteral("importSource"), QStringLiteral("rss"));
    PodcastFeed* feed = addFeed(QStringLiteral("Listening"));
    context().save();
    makeWindow();
    controller->setSelectedFeedID(feed->id());
    controller->setTargetFeedID(feed->id());
    controller->downloads().setDownloadsPaused(true);
    settle();
    ImportBar& bar = importBar();
    QAbstractItemModelTester tester(&bar.suggestions(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(bar.searchField().placeholderText(), QStringLiteral("Search podcasts, or paste a feed URL"));

    // Sends one key at a time, so the text changes four times and each change could have started a
    // search.
    QTest::keyClicks(&bar.searchField(), QStringLiteral("hist"));
    EXPECT_EQ(controller->rssSearchQuery(), QStringLiteral("hist"));
    settle();
    EXPECT_EQ(podcasts.searchRequests(QStringLiteral("hist")), 0) << "nothing before the pause";
    clock.advance(std::chrono::milliseconds(250));
    ASSERT_TRUE(spinUntil([&] { return bar.suggestions().rowCount() == 1; }));
    // One search for the whole word: its podcast and its episode halves, nothing for "h", "hi", "his".
    EXPECT_EQ(podcasts.searchRequests(QStringLiteral("hist")), 2);
    const QModelIndex row = bar.suggestions().index(0);
    EXPECT_EQ(row.data().toString(), QStringLiteral("History Hour"));
    // Joined from the artist name and the genre in the directory's answer.
    EXPECT_EQ(row.data(PodcastSuggestionsModel::SubtitleRole).toString(), QStringLiteral("Ann Archive · History"));

    // A feed address is not searched; spaces clear the list.
    controller->setRssSearchQuery(QStringLiteral("https://feeds.example.com/show.xml"));
    // 300 ms is longer than the 250 that set off the search before, so an address that was going
    // to be searched would have been by now.
    clock.advance(std::chrono::milliseconds(300));
    settle();
    EXPECT_EQ(bar.suggestions().rowCount(), 0);
    EXPECT_EQ(podcasts.searchRequests(QStringLiteral("hist")), 2);

    // The address had replaced the query, so the word is typed afresh to get the suggestion back.
    bar.searchField().clear();
    QTest::keyClicks(&bar.searchField(), QStringLiteral("hist"));
    clock.advance(std::chrono::milliseconds(250));
    ASSERT_TRUE(spinUntil([&] { return bar.suggestions().rowCount() == 1; }));

    bar.chooseSuggestion(0);
    EXPECT_TRUE(bar.searchField().text().isEmpty());
    EXPECT_EQ(bar.suggestions().rowCount(), 0);
    // The feed has two items but only one is waiting: the newest, of December 2025, and not the
    // one of November.
    ASSERT_TRUE(spinUntil([&] { return episodeModel().pendingCount() == 1; }));
    EXPECT_EQ(episodeData(0, Qt::DisplayRole).toString(), QStringLiteral("The Fall of Rome"));
    ASSERT_EQ(feed->subscriptions().size(), 1u);
    EXPECT_EQ(feed->subscriptions().front()->channelURL(), podcasts.feedURL());
}

// Uses the browser on one feed whose items are partly imported, then on a second one that cannot
// be fetched, to check that neither rows nor errors pass from one subscription to the other.
TEST_F(FeedDetailDepthTest, RSSBrowserListsTheFeedsItemsWithTheirMarksAndAddsOne)
{
    PodcastServer podcasts;
    PodcastFeed* feed = addFeed(QStringLiteral("History"));
    ChannelSubscription* subscription =
        addSubscription(feed, QStringLiteral("rss"), QStringLiteral("History Hour"), podcasts.feedURL(), true);
    Episode* imported = addEpisode(feed, QStringLiteral("Maps on Film"));
    // The guid of the feed's second item. The link between item and episode is this identifier,
    // which is why that row counts as imported.
    imported->setSourceIdentifier(QStringLiteral("maps-1"));
    // Nothing listens on port 1 of this host: the fetch fails at once.
    ChannelSubscription* broken = addSubscription(feed, QStringLiteral("rss"), QStringLiteral("Gone"),
                                                  QStringLiteral("http://127.0.0.1:1/feed.xml"), true);
    context().save();
    makeWindow();
    controller->downloads().setDownloadsPaused(true);

    controller->setViewingChannel(subscription);
    // An RSS subscription opens this type of browser, where a YouTube one opens the channel
    // browser; with the wrong type the cast gives null and the next line stops the test.
    auto* browser = qobject_cast<RSSBrowserView*>(window->subscriptionBrowser());
    ASSERT_NE(browser, nullptr);
    RSSBrowserModel& model = browser->model();
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_TRUE(spinUntil([&] { return browser->content() == QStringLiteral("list"); }));
    ASSERT_EQ(model.rowCount(), 2);
    const QModelIndex rome = model.index(0);
    const QModelIndex maps = model.index(1);
    EXPECT_EQ(rome.data().toString(), QStringLiteral("The Fall of Rome"));
    // Only the end is compared, so the wording of the date is left open. 3600 seconds read as
    // 1:00:00, and season 1 with episode 2 as S1E2.
    EXPECT_TRUE(rome.data(RSSBrowserModel::DetailRole).toString().endsWith(QStringLiteral(" · 1:00:00 · S1E2")))
        << rome.data(RSSBrowserModel::DetailRole).toString().toStdString();
    EXPECT_EQ(rome.data(RSSBrowserModel::DescriptionRole).toString(), QStringLiteral("Empires end."));
    EXPECT_EQ(rome.data(RSSBrowserModel::FallbackSymbolRole).toString(), QStringLiteral("waveform"));
    EXPECT_EQ(maps.data(RSSBrowserModel::FallbackSymbolRole).toString(), QStringLiteral("play.rectangle"));
    EXPECT_FALSE(maps.data(RSSBrowserModel::DetailRole).toString().contains(u'·')) << "date alone";
    EXPECT_EQ(maps.data(RSSBrowserModel::MarkRole).toInt(), int(RSSBrowserModel::Mark::imported));
    EXPECT_EQ(rome.data(RSSBrowserModel::MarkRole).toInt(), int(RSSBrowserModel::Mark::add));

    model.queueRow(0);
    EXPECT_EQ(model.index(0).data(RSSBrowserModel::MarkRole).toInt(), int(RSSBrowserModel::Mark::queued));
    ASSERT_EQ(queue().jobs().size(), 1);
    EXPECT_EQ(queue().jobs().front()->feedID(), feed->id());
    // This row is marked as imported, so the call must add no job; the one in the queue is still
    // that of row 0.
    model.queueRow(1);
    EXPECT_EQ(queue().jobs().size(), 1) << "an item the feed holds is not queued again";

    browser->close();
    settle();
    EXPECT_EQ(controller->viewingChannel(), nullptr);

    controller->setViewingChannel(broken);
    browser = qobject_cast<RSSBrowserView*>(window->subscriptionBrowser());
    ASSERT_NE(browser, nullptr);
    // Checked before any events run: the first feed's items must be gone as soon as the second
    // browser opens, not when its fetch has ended.
    EXPECT_NE(browser->content(), QStringLiteral("list")) << "another subscription's items are not shown";
    // Given a longer limit of its own. If it runs out, the message tells the page, the loading
    // flag, the error and the number of requests, which shows where the fetch got stuck.
    ASSERT_TRUE(spinUntil([&] { return browser->content() == QStringLiteral("error"); }, 8000))
        << browser->content().toStdString() << " loading=" << controller->rssBrowserIsLoading()
        << " error=" << controller->rssBrowserError().value_or(QStringLiteral("none")).toStdString()
        << " requests=" << podcasts.server.requests().size();
    EXPECT_FALSE(browser->errorText().isEmpty());
    // The error page comes with an empty model, so no rows of the earlier subscription remain
    // behind it.
    EXPECT_EQ(browser->model().rowCount(), 0);
}
