/*
 * Checks the storage dashboard from its figures up to its menus: how stored sizes and the bytes
 * found on disk become a legend, a bar and a headline, and how deletions and edits reach the tree.
 * Media sizes come from the library's records, while the disk total arrives later from a delayed
 * walk of the Feeds folder, so tests that read it wait for walkSettled(). Deletions pass through a
 * confirmation the test answers itself. An index or a menu describes the moment it was made, so
 * the tests fetch new ones where rows or items may have changed. The walker is also tested alone,
 * with a walk function of the test's own.
 */
#include "SettingsViewsFixture.h"

#include "Wavelore/Views/Storage/StorageDashboardView.h"
#include "Wavelore/Views/Storage/StorageFigures.h"
#include "Wavelore/Views/Storage/StorageTreeModel.h"
#include "Wavelore/Views/Storage/StorageWalker.h"

#include <QAction>
#include <QTest>

#include <qcoro/qcorotimer.h>
#include <QMenu>
#include <QTreeView>

#include <cmath>
#include <limits>

using namespace Wavelore;
using TestSupport::spinUntil;

namespace {

// A separator becomes a dash, so one comparison covers the items, their order and their grouping.
QStringList actionTexts(QMenu& menu)
{
    QStringList texts;
    for (QAction* action : menu.actions()) {
        texts.append(action->isSeparator() ? QStringLiteral("—") : action->text());
    }
    return texts;
}

// The text has to match exactly. Null means the menu does not offer the item, which some tests
// check for; the others trigger the result directly and so rely on the item being there.
QAction* actionNamed(QMenu& menu, const QString& text)
{
    for (QAction* action : menu.actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

TEST(StorageFigures, OtherShowsOnlyAboveItsThresholdAndTheBarSharesItsWidthWithoutDividingByZero)
{
    // Other is what the disk holds beyond the known media: 50,003,000 less 3,000 leaves exactly
    // 50,000,000, which is not yet above the threshold.
    StorageSummary summary{1000, 0, 2000, 0, 3000 + 50'000'000};
    EXPECT_FALSE(summary.showsOther()) << "exactly 50,000,000 stays hidden";
    EXPECT_EQ(storageLegend(summary).size(), 2);
    // One more byte makes 50,000,001, and Other joins as the last entry of both the legend and the
    // bar.
    summary.diskBytes += 1;
    EXPECT_TRUE(summary.showsOther());
    ASSERT_EQ(storageLegend(summary).size(), 3);
    EXPECT_EQ(storageLegend(summary).last().label, QStringLiteral("Other"));
    EXPECT_EQ(storageSegments(summary).last().bytes, 50'000'001);

    // Stored sizes are known before the first walk has found any bytes: 0 on disk less 5,000 of
    // media gives -5,000, which must not turn into an entry.
    const StorageSummary beforeWalk{5000, 0, 0, 0, 0};
    EXPECT_LT(beforeWalk.otherBytes(), 0);
    EXPECT_EQ(storageLegend(beforeWalk).size(), 2) << "Audio and Video always, no originals, no negative Other";

    struct Case {
        const char* name;
        QList<qint64> bytes;
        double width;
        QList<double> expected;
    };
    // The gaps are taken off first and the rest is shared by size. Five equal categories in 112
    // have four gaps of 3, which leaves 100, or 20 each. Two categories in a width of 2 cannot
    // even fit their one gap, so both get 0 and not a negative width.
    const QList<Case> cases{
        {"one category takes the whole width", {700}, 300, {300}},
        {"five categories leave four gaps", {1, 1, 1, 1, 1}, 112, {20, 20, 20, 20, 20}},
        {"nothing draws nothing", {}, 300, {}},
        {"a bar narrower than its gaps draws nothing", {1, 1}, 2, {0, 0}},
    };
    for (const Case& test : cases) {
        QList<StorageCategory> segments;
        for (qint64 bytes : test.bytes) {
            segments.append({QString(), Qt::blue, bytes});
        }
        const QList<double> widths = storageSegmentWidths(segments, test.width);
        ASSERT_EQ(widths.size(), test.expected.size()) << test.name;
        for (qsizetype i = 0; i < widths.size(); ++i) {
            EXPECT_NEAR(widths[i], test.expected[i], 1e-9) << test.name;
        }
    }
    // Counts near the top of the range still give finite, proportional widths.
    const qint64 huge = std::numeric_limits<qint64>::max() / 2;
    // The two sizes together just fit a 64-bit integer, but multiplying one by the width would
    // overflow it, so the shares have to be worked out in floating point. One gap of 3 leaves 100,
    // or 50 each.
    const QList<double> large = storageSegmentWidths({{QString(), Qt::blue, huge}, {QString(), Qt::green, huge}}, 103);
    EXPECT_NEAR(large[0], 50, 1e-6);
    EXPECT_NEAR(large[1], 50, 1e-6);

    // Zero has a wording of its own. Other sizes use decimal units with one digit after the point,
    // so 1,500,000 bytes is 1.5 MB and not a figure in units of 1024.
    EXPECT_EQ(formattedByteCount(0), QStringLiteral("Zero bytes"));
    EXPECT_EQ(formattedByteCount(1'500'000), QLocale().formattedDataSize(1'500'000, 1, QLocale::DataSizeSIFormat));
}

// Holds a shown dashboard whose confirmation dialog is replaced by a function: it records what
// would be asked and returns `confirmAnswer`. Libraries are filled before makeDashboard(), unless
// a test is about a later change.
class StorageDashboardTest : public SettingsViewsFixture::SettingsViewsTest {
protected:
    StorageDashboardView& makeDashboard()
    {
        makeProcessor();
        dashboard = std::make_unique<StorageDashboardView>(
            *controller, processor.get(), [this](QWidget*, const QString& title, const QString& message,
                                                 const QString& action) {
                asked.append({title, message, action});
                return confirmAnswer;
            });
        // Watches the model from before the first show and ends the program at the first
        // inconsistency, such as a wrong parent or row signal, so the tests also check each change
        // of the rows on the way.
        tester = std::make_unique<QAbstractItemModelTester>(&dashboard->model(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
        dashboard->resize(600, 700);
        dashboard->show();
        settle();
        return *dashboard;
    }
    void TearDown() override
    {
        // The tester refers to the dashboard's model, so it goes first.
        tester.reset();
        dashboard.reset();
    }
    QString feedsFolder() const { return library.filePath(QStringLiteral("Feeds")); }
    // Not walking is not enough, because that is also true during the delay before a walk starts.
    // The total has to agree with what is on disk now, which an earlier walk's figure would not
    // after a deletion.
    bool walkSettled()
    {
        return !dashboard->walker().isWalking() && dashboard->summary().diskBytes == TestSupport::duFileBytes(feedsFolder());
    }

    std::unique_ptr<StorageDashboardView> dashboard;
    std::unique_ptr<QAbstractItemModelTester> tester;
    // One entry per question: title, message, and the label of the confirming button. Hence
    // first() is the title and last() the label.
    QList<QStringList> asked;
    // False is Cancel, so a deletion goes ahead only in a test that says so.
    bool confirmAnswer = false;
};

TEST_F(StorageDashboardTest, AnEmptyLibraryOrOneWithoutMediaShowsThePlaceholderAndNeverWalks)
{
    PodcastFeed* feed = addFeed(QStringLiteral("Empty"));
    Episode* episode = addEpisode(feed, QStringLiteral("No bytes"));
    // The record says 0 bytes although a file of 4,096 is written next; the list goes by the
    // record.
    episode->setAudioByteLength(0);
    writeMediaFile(*episode, QStringLiteral("audio.mp3"), 4096);
    context().save();
    StorageDashboardView& shown = makeDashboard();
    EXPECT_TRUE(shown.showsPlaceholder()) << "files on disk without stored sizes are not listed";
    // Twice the walker's delay, long enough for a wrongly requested walk to have started and been
    // counted.
    QTest::qWait(StorageWalker::kDefaultDelayMs * 2);
    EXPECT_EQ(shown.walker().walksStarted(), 0);
}

TEST_F(StorageDashboardTest, TheHeadlineIsWhatDuFindsAndDeletingAVideoTrackUpdatesTheRowAndTheHeadline)
{
    PodcastFeed* small = addFeed(QStringLiteral("Small"));
    PodcastFeed* large = addFeed(QStringLiteral("Large"));
    addStoredEpisode(small, QStringLiteral("Short"), 120'000);
    Episode* both = addStoredEpisode(large, QStringLiteral("Both Tracks"), 300'000, 2'000'000);
    addStoredEpisode(large, QStringLiteral("Audio Only"), 500'000);
    context().save();
    StorageDashboardView& shown = makeDashboard();
    ASSERT_FALSE(shown.showsPlaceholder());
    ASSERT_TRUE(spinUntil([&] { return walkSettled(); }));
    // The headline gives the bytes on disk, not the sum of the recorded sizes checked below.
    EXPECT_EQ(shown.headlineText(), formattedByteCount(TestSupport::duFileBytes(feedsFolder())));
    // 120,000 and 300,000 and 500,000 of audio over both feeds. The Large feed alone has 800,000
    // of audio and 2,000,000 of video, which is the 2,800,000 in its row.
    EXPECT_EQ(shown.summary().audioBytes, 920'000);
    EXPECT_EQ(shown.summary().videoBytes, 2'000'000);

    StorageTreeModel& model = shown.model();
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.index(0, 0).data().toString(), QStringLiteral("Large")) << "largest first";
    EXPECT_EQ(model.index(0, 0).data(StorageTreeModel::SubtitleRole).toString(), QStringLiteral("2 episodes"));
    EXPECT_EQ(model.index(1, 0).data(StorageTreeModel::SubtitleRole).toString(), QStringLiteral("1 episode"));
    EXPECT_EQ(model.index(0, 1).data().toString(), formattedByteCount(2'800'000));
    // The inner index is the feed's row, the outer one its first episode: 2,300,000 bytes put it
    // ahead of the 500,000 of the other.
    const QModelIndex bothRow = model.index(0, 0, model.index(0, 0));
    EXPECT_EQ(bothRow.data().toString(), QStringLiteral("Both Tracks"));
    EXPECT_EQ(bothRow.data(StorageTreeModel::SymbolRole).toString(), QStringLiteral("music.note.tv"));
    {
        // The publication date in the abbreviated date style.
        const QLocale previous;
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // The row shows the new date without a save in between. Noon keeps the day clear of
        // midnight.
        both->setPublishedAt(QDateTime(QDate(2026, 3, 5), QTime(12, 0)));
        const QString shownDate = bothRow.data(StorageTreeModel::SubtitleRole).toString();
        QLocale::setDefault(previous);
        EXPECT_EQ(shownDate, QStringLiteral("Mar 5, 2026"));
    }

    std::unique_ptr<QMenu> menu = shown.menuForIndex(bothRow);
    ASSERT_TRUE(menu);
    EXPECT_EQ(actionTexts(*menu), (QStringList{QStringLiteral("Show in Files"), QStringLiteral("—"),
                                               QStringLiteral("Delete Video Track Only"),
                                               QStringLiteral("Delete Episode")}));
    std::unique_ptr<QMenu> audioOnlyMenu = shown.menuForIndex(model.index(1, 0, model.index(0, 0)));
    EXPECT_FALSE(actionNamed(*audioOnlyMenu, QStringLiteral("Delete Video Track Only")));

    // Opened now so that the check after the deletion can tell whether the group was closed by the
    // change.
    shown.tree().expand(model.index(0, 0));
    clock.advance(std::chrono::milliseconds(5000));
    // Asked first; Cancel keeps the video.
    actionNamed(*menu, QStringLiteral("Delete Video Track Only"))->trigger();
    settle();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.last().first(), QStringLiteral("Delete the video of “Both Tracks”?"));
    EXPECT_TRUE(both->videoFileName().has_value());
    confirmAnswer = true;
    actionNamed(*menu, QStringLiteral("Delete Video Track Only"))->trigger();
    settle();
    EXPECT_EQ(asked.size(), 2);
    // The row stays, with its audio only, and now sorts below the larger audio episode.
    const QModelIndex after = model.index(1, 0, model.index(model.feedIDs().indexOf(large->id()), 0));
    // Without its video the episode has 300,000 bytes against 500,000, so it went from the first
    // place to the second. The feed itself was looked up by id, so the check does not depend on
    // where the feed's row stands.
    EXPECT_EQ(after.data(StorageTreeModel::IdRole).toUuid(), both->id());
    EXPECT_EQ(after.data(StorageTreeModel::BytesRole).toLongLong(), 300'000);
    EXPECT_EQ(shown.summary().videoBytes, 0);
    EXPECT_TRUE(shown.tree().isExpanded(model.indexOfFeed(large->id()))) << "the open group stays open";
    ASSERT_TRUE(spinUntil([&] { return walkSettled(); }));
    // 920,000 bytes of audio remain, so a total below 1,000,000 shows that the video file has left
    // the disk and not only the record.
    EXPECT_LT(shown.summary().diskBytes, 1'000'000);
    EXPECT_EQ(shown.headlineText(), formattedByteCount(TestSupport::duFileBytes(feedsFolder())));
}

TEST_F(StorageDashboardTest, DeletingAllEpisodesOfAFeedAsksWithItsCountAndSizeFirst)
{
    PodcastFeed* one = addFeed(QStringLiteral("Solo"));
    addStoredEpisode(one, QStringLiteral("Only"), 2'000);
    context().save();
    StorageDashboardView& shown = makeDashboard();
    const QModelIndex feedRow = shown.model().index(0, 0);
    std::unique_ptr<QMenu> menu = shown.menuForIndex(feedRow);
    EXPECT_EQ(actionTexts(*menu), (QStringList{QStringLiteral("Show in Files"), QStringLiteral("—"),
                                               QStringLiteral("Delete All Episodes")}));
    // The fixture's file manager records the request, so the test can count it.
    actionNamed(*menu, QStringLiteral("Show in Files"))->trigger();
    EXPECT_EQ(fileManager.revealed.size(), 1);

    actionNamed(*menu, QStringLiteral("Delete All Episodes"))->trigger();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0], (QStringList{QStringLiteral("Delete all episodes in Solo?"),
                                     QStringLiteral("This permanently removes every episode in this feed and frees ") +
                                         formattedByteCount(2'000) + QStringLiteral("."),
                                     QStringLiteral("Delete 1 Episode")}));
    settle();
    EXPECT_EQ(one->episodes().size(), 1u) << "cancelled: nothing deleted";

    // The episode added next makes two, which has to show in the question's plural and in its
    // count.
    confirmAnswer = true;
    addStoredEpisode(one, QStringLiteral("Second"), 1'000);
    context().save();
    settle();
    // The menu is a temporary that is gone at the end of this statement, before settle() runs, so
    // the deletion must not need the menu to finish.
    actionNamed(*shown.menuForIndex(shown.model().index(0, 0)), QStringLiteral("Delete All Episodes"))->trigger();
    EXPECT_EQ(asked.last().last(), QStringLiteral("Delete 2 Episodes"));
    settle();
    EXPECT_TRUE(one->episodes().empty());
    EXPECT_TRUE(shown.showsPlaceholder());
}

TEST_F(StorageDashboardTest, AKeptOriginalShowsItsMarkAndItsMenuItems)
{
    PodcastFeed* feed = addFeed(QStringLiteral("Cut"));
    Episode* episode = addStoredEpisode(feed, QStringLiteral("Trimmed"), 10'000);
    // No field is set for the original: the file beside the episode's audio is enough for the row
    // to show its mark.
    writeMediaFile(*episode, QStringLiteral("audio.original.mp3"), 12'000);
    context().save();
    StorageDashboardView& shown = makeDashboard();
    const QModelIndex row = shown.model().index(0, 0, shown.model().index(0, 0));
    EXPECT_TRUE(row.data(StorageTreeModel::KeptOriginalRole).toBool());
    EXPECT_EQ(row.data(StorageTreeModel::KeptOriginalSymbolRole).toString(), QStringLiteral("timeline.selection"));
    // The kept original's items are the ones every episode menu offers: a copy without a
    // deletion date can be given one, a dated copy can be kept for good.
    std::unique_ptr<QMenu> menu = shown.menuForIndex(row);
    EXPECT_EQ(actionTexts(*menu),
              (QStringList{QStringLiteral("Show in Files"), QStringLiteral("Auto-Delete Original"),
                           QStringLiteral("Delete Original"), QStringLiteral("—"), QStringLiteral("Delete Episode")}));
    actionNamed(*menu, QStringLiteral("Auto-Delete Original"))->trigger();
    settle();
    EXPECT_TRUE(episode->originalExpiresAt().has_value());
    // A menu is made for the state of its moment. With a deletion date set, the item that gave one
    // has to be replaced by the item that takes it away, so the menu is fetched again.
    menu = shown.menuForIndex(shown.model().index(0, 0, shown.model().index(0, 0)));
    EXPECT_EQ(actionTexts(*menu),
              (QStringList{QStringLiteral("Show in Files"), QStringLiteral("Keep Original Forever"),
                           QStringLiteral("Delete Original"), QStringLiteral("—"), QStringLiteral("Delete Episode")}));
    actionNamed(*menu, QStringLiteral("Keep Original Forever"))->trigger();
    settle();
    EXPECT_FALSE(episode->originalExpiresAt().has_value());
    ASSERT_TRUE(actionNamed(*menu, QStringLiteral("Delete Original")));
    // The originals' size is read after a walk has settled, so the wait comes before the figures.
    ASSERT_TRUE(spinUntil([&] { return walkSettled(); }));
    EXPECT_EQ(shown.summary().audioOriginalBytes, 12'000);
    EXPECT_TRUE(shown.legendTexts().contains(QStringLiteral("Audio Originals: ") + formattedByteCount(12'000)));

    actionNamed(*menu, QStringLiteral("Delete Original"))->trigger();
    settle();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.last().last(), QStringLiteral("Delete Original"));
    // The index is fetched anew at each check, since a change may have rebuilt the rows.
    EXPECT_TRUE(shown.model().index(0, 0, shown.model().index(0, 0)).data(StorageTreeModel::KeptOriginalRole).toBool())
        << "cancelled: the original stays";
    confirmAnswer = true;
    actionNamed(*menu, QStringLiteral("Delete Original"))->trigger();
    settle();
    EXPECT_FALSE(shown.model().index(0, 0, shown.model().index(0, 0)).data(StorageTreeModel::KeptOriginalRole).toBool());

    // Deleting the episode asks too.
    confirmAnswer = false;
    // With the original gone its items have to go too, so the episode is deleted from a new menu.
    // That menu serves both the cancelled and the confirmed attempt.
    menu = shown.menuForIndex(shown.model().index(0, 0, shown.model().index(0, 0)));
    actionNamed(*menu, QStringLiteral("Delete Episode"))->trigger();
    settle();
    EXPECT_EQ(asked.last(), (QStringList{QStringLiteral("Delete “Trimmed”?"),
                                         QStringLiteral("The episode and its files are removed for good."),
                                         QStringLiteral("Delete Episode")}));
    EXPECT_EQ(feed->episodes().size(), 1u);
    confirmAnswer = true;
    actionNamed(*menu, QStringLiteral("Delete Episode"))->trigger();
    settle();
    EXPECT_TRUE(feed->episodes().empty());
}

TEST_F(StorageDashboardTest, AChangeThatMovesNoRowKeepsTheSelectionAndRedrawsTheRow)
{
    PodcastFeed* feed = addFeed(QStringLiteral("Long Reads"));
    addStoredEpisode(feed, QStringLiteral("First"), 300'000);
    Episode* playing = addStoredEpisode(feed, QStringLiteral("Second"), 200'000);
    context().save();
    StorageDashboardView& shown = makeDashboard();
    StorageTreeModel& model = shown.model();
    shown.tree().expand(model.index(0, 0));
    const QModelIndex row = model.index(1, 0, model.index(0, 0));
    ASSERT_EQ(row.data(StorageTreeModel::IdRole).toUuid(), playing->id());
    // The row with 200,000 bytes is second, below 300,000. The edits that follow leave its size
    // alone, so its place holds.
    shown.tree().setCurrentIndex(row);

    // A playing episode saves its position every few seconds; the list must not jump.
    playing->setPlaybackPositionSeconds(42);
    playing->setTitle(QStringLiteral("Second, renamed"));
    context().save();
    settle();
    const QModelIndex current = shown.tree().currentIndex();
    EXPECT_EQ(current.data(StorageTreeModel::IdRole).toUuid(), playing->id()) << "the selection stays";
    // The new title shows that the row was drawn again, and not merely left untouched.
    EXPECT_EQ(current.data().toString(), QStringLiteral("Second, renamed"));
    EXPECT_TRUE(shown.tree().isExpanded(model.index(0, 0)));

    // A row that moves still rebuilds the list in its new order.
    playing->setAudioByteLength(400'000);
    context().save();
    settle();
    // 400,000 bytes now exceed the other episode's 300,000, so the row moves from second to first.
    EXPECT_EQ(model.index(0, 0, model.index(0, 0)).data(StorageTreeModel::IdRole).toUuid(), playing->id());
}

TEST(StorageWalker, ABurstOfRequestsWalksOnceAndAnOvertakenWalkIsNeverShown)
{
    // Each walk takes a while and reports how many walks ran before it ended.
    int walksEnded = 0;
    // Each walk returns its own number as the total, so the usage tells which walk it came from.
    // The second argument is the delay in milliseconds before a requested walk starts; a walk
    // itself takes 150. The counter is declared first because the walk function refers to it.
    StorageWalker walker(
        [&walksEnded]() -> QCoro::Task<StorageUsage> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(150));
            co_return StorageUsage{++walksEnded, 0, 0};
        },
        20);
    // All hundred requests are made before the event loop runs again, so they fall within one
    // delay and lead to a single walk.
    for (int i = 0; i < 100; ++i) {
        walker.request();
    }
    ASSERT_TRUE(spinUntil([&] { return walksEnded == 1 && !walker.isWalking(); }));
    EXPECT_EQ(walker.walksStarted(), 1);
    EXPECT_EQ(walker.usage().totalBytes, 1);

    int shown = 0;
    // Connected after the first walk has ended, so only the reports of the next two can count.
    QObject::connect(&walker, &StorageWalker::usageChanged, [&] { ++shown; });
    walker.request();
    // The second request has to come while a walk is running. Sent earlier, it would merge with
    // the first into one walk, as in the burst above.
    ASSERT_TRUE(spinUntil([&] { return walker.isWalking(); }));
    walker.request(); // overtakes the running walk
    // The overtaken walk is not cut short: it ends as number 2 and its figures are dropped. The
    // one after it ends as number 3, the total that is then shown.
    ASSERT_TRUE(spinUntil([&] { return walksEnded == 3 && !walker.isWalking(); }));
    EXPECT_EQ(walker.walksStarted(), 3);
    EXPECT_EQ(walker.usage().totalBytes, 3);
    EXPECT_EQ(shown, 1) << "the overtaken walk's figures never arrive";
}

} // namespace
