/*
 * Drives the downloads window through its model, its buttons and its drawn list, with real jobs,
 * feeds and processing activities behind it. A test changes the controller, queue or processor,
 * calls settle(), then reads the rows back, because the model gathers changes and reports them
 * later in one go. Rows are compared as flat strings, so order, kind, title and subtitle are
 * checked together. The last test uses the main window's fixture instead and checks that the
 * controller's flag opens the downloads window.
 */
#include "MainWindowFixture.h"
#include "SettingsViewsFixture.h"

#include "Wavelore/Acquisition/DownloadCoordinator.h"
#include "Wavelore/Acquisition/DownloadJob.h"
#include "Wavelore/Views/Downloads/DownloadsModel.h"
#include "Wavelore/Views/Downloads/DownloadsWindow.h"

#include <QListView>
#include <QPushButton>
#include <QSignalSpy>

using namespace Wavelore;
using Kind = DownloadsModel::Kind;

namespace {

class DownloadsWindowTest : public SettingsViewsFixture::SettingsViewsTest {
protected:
    // The processor has to exist before the window, which takes a raw pointer to it. The model
    // tester is attached before show(), so the model's signals and indexes are checked from the
    // first display on; in Fatal mode an inconsistency aborts the test run instead of adding a
    // failure. Settling last means callers start from a window that has caught up.
    DownloadsWindow& makeWindow()
    {
        makeProcessor();
        window = std::make_unique<DownloadsWindow>(*controller, processor.get());
        tester = std::make_unique<QAbstractItemModelTester>(&window->model(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
        window->show();
        settle();
        return *window;
    }
    void TearDown() override
    {
        // The tester goes first because it watches a model reached through the window.
        tester.reset();
        window.reset();
    }

    DownloadQueue& queue() { return controller->downloads().downloadQueue(); }
    // Appends a job that is fully set up before the queue sees it, and returns the shared pointer
    // so that a test can change the phase later. The source ID is the same for each job, and it is
    // what the row shows as title when title is nullopt.
    std::shared_ptr<DownloadJob> addJob(const QUuid& feedID, ImportFormat format, std::optional<QString> title)
    {
        auto job = std::make_shared<DownloadJob>();
        job->setFeedID(feedID);
        job->setFormat(format);
        job->setSourceID(QStringLiteral("abcdefghijk"));
        job->setTitle(title);
        queue().appendJob(job);
        return job;
    }
    // Each row as "<kind>|<title>|<subtitle>".
    QStringList rows()
    {
        // The kind is written as its enum number, so renumbering DownloadsModel::Kind changes the
        // expected strings. An empty subtitle still leaves the trailing bar, as in "1|Downloads|".
        QStringList texts;
        DownloadsModel& model = window->model();
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row);
            texts.append(QStringLiteral("%1|%2|%3")
                             .arg(index.data(DownloadsModel::KindRole).toInt())
                             .arg(index.data(Qt::DisplayRole).toString(),
                                  index.data(DownloadsModel::SubtitleRole).toString()));
        }
        return texts;
    }
    // Finds the row by job ID, since positions shift as headers and jobs come and go. An invalid
    // index means the job has no row, which the tests use to check removal. Look the index up
    // again after a change; a plain QModelIndex does not follow its row.
    QModelIndex rowOfJob(const QUuid& id)
    {
        for (int row = 0; row < window->model().rowCount(); ++row) {
            if (window->model().index(row).data(DownloadsModel::IdRole).toUuid() == id) {
                return window->model().index(row);
            }
        }
        return {};
    }

    std::unique_ptr<DownloadsWindow> window;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(DownloadsWindowTest, ShowsResolvingLinksJobsWithTheirFeedFormatAndStatusAndClearsOnlyFinishedWork)
{
    DownloadsWindow& shown = makeWindow();
    EXPECT_TRUE(shown.showsPlaceholder());
    // isVisibleTo() asks whether the button is hidden relative to the window, so the answer does
    // not depend on the window itself being on screen.
    EXPECT_FALSE(shown.clearFinishedButton().isVisibleTo(&shown));

    controller->setPendingImports(1);
    settle();
    EXPECT_FALSE(shown.showsPlaceholder());
    EXPECT_EQ(rows(), QStringList{QStringLiteral("0|Resolving 1 URL…|")});
    controller->setPendingImports(2);
    settle();
    EXPECT_EQ(rows(), QStringList{QStringLiteral("0|Resolving 2 URLs…|")});

    PodcastFeed* feed = addFeed(QStringLiteral("Science Hour"));
    context().save();
    auto running = addJob(feed->id(), ImportFormat::audio, QStringLiteral("Black Holes"));
    // The random feed ID matches no stored feed and the title is missing, so this one row covers
    // both fallbacks: "Unknown feed" and the source ID as title.
    auto untitled = addJob(QUuid::createUuid(), ImportFormat::video, std::nullopt);
    running->setPhase(DownloadJob::Phase::downloading(0.42));
    settle();
    // Pending links stay on top, then the section header, then jobs in the order they were
    // appended. A progress of 0.42 reads as "42%", while the job never started reads "Queued".
    EXPECT_EQ(rows(), (QStringList{QStringLiteral("0|Resolving 2 URLs…|"), QStringLiteral("1|Downloads|"),
                                   QStringLiteral("2|Black Holes|Science Hour · Audio · 42%"),
                                   QStringLiteral("2|abcdefghijk|Unknown feed · Video · Queued")}));
    const QModelIndex runningRow = rowOfJob(running->id());
    EXPECT_DOUBLE_EQ(runningRow.data(DownloadsModel::ProgressRole).toDouble(), 0.42);
    EXPECT_TRUE(runningRow.data(DownloadsModel::BusyRole).toBool()) << "spinner and bar together";
    EXPECT_EQ(runningRow.data(DownloadsModel::RemoveLabelRole).toString(), QStringLiteral("Cancel"));
    EXPECT_EQ(rowOfJob(untitled->id()).data(DownloadsModel::SymbolRole).toString(), QStringLiteral("clock"));
    EXPECT_FALSE(shown.clearFinishedButton().isVisibleTo(&shown)) << "nothing has finished yet";

    queue().markFailed(untitled, QStringLiteral("Video unavailable"));
    settle();
    const QModelIndex failedRow = rowOfJob(untitled->id());
    EXPECT_EQ(failedRow.data(DownloadsModel::FailureRole).toString(), QStringLiteral("Video unavailable"));
    EXPECT_EQ(failedRow.data(DownloadsModel::SymbolRole).toString(), QStringLiteral("exclamationmark.circle.fill"));
    EXPECT_EQ(failedRow.data(DownloadsModel::RemoveLabelRole).toString(), QStringLiteral("Remove"));
    // A failed job gives no progress value at all, not zero.
    EXPECT_FALSE(failedRow.data(DownloadsModel::ProgressRole).isValid());
    EXPECT_TRUE(shown.clearFinishedButton().isVisibleTo(&shown));

    // One failed and one running job are in the queue, so the click shows that clearing tells them
    // apart.
    shown.clearFinishedButton().click();
    settle();
    EXPECT_FALSE(rowOfJob(untitled->id()).isValid());
    EXPECT_TRUE(rowOfJob(running->id()).isValid()) << "a running job is not finished work";
    EXPECT_FALSE(shown.clearFinishedButton().isVisibleTo(&shown));

    // Cancel acts on the job of the row, through the queue.
    bool cancelled = false;
    // The handler stands in for the running work. It must be called and the job must also leave
    // the queue.
    queue().setCancelHandler(running->id(), [&] { cancelled = true; });
    shown.model().cancelJobAt(rowOfJob(running->id()).row());
    settle();
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(queue().jobs().isEmpty());
    // The queue is empty by now, but two pending imports still fill a row; the placeholder returns
    // only when both are gone.
    controller->setPendingImports(0);
    settle();
    EXPECT_TRUE(shown.showsPlaceholder());
}

TEST_F(DownloadsWindowTest, PauseResumesAndDoneClosesTheSheet)
{
    DownloadsWindow& shown = makeWindow();
    // Set first, so that the check after Done sees the flag go from true to false.
    controller->setShowingDownloads(true);
    EXPECT_EQ(shown.pauseButton().text(), QStringLiteral("Pause"));
    EXPECT_EQ(shown.pauseButton().property("symbol").toString(), QStringLiteral("pause"));
    // Nothing settles between the click and the checks, so the button's text, symbol and tint must
    // change within the click itself.
    shown.pauseButton().click();
    EXPECT_TRUE(controller->downloads().areDownloadsPaused());
    EXPECT_EQ(shown.pauseButton().text(), QStringLiteral("Resume"));
    EXPECT_EQ(shown.pauseButton().property("symbol").toString(), QStringLiteral("play"));
    EXPECT_EQ(shown.pauseButton().property("tint").toString(), QStringLiteral("red"));
    shown.pauseButton().click();
    EXPECT_FALSE(controller->downloads().areDownloadsPaused());
    EXPECT_EQ(shown.pauseButton().property("tint").toString(), QStringLiteral("accent"));

    shown.doneButton().click();
    EXPECT_FALSE(controller->showingDownloads());
    EXPECT_FALSE(shown.isVisible());
}

TEST_F(DownloadsWindowTest, ProcessingRowsFollowTheirActivityAndAreClearedWhenFinished)
{
    DownloadsWindow& shown = makeWindow();
    PodcastFeed* feed = addFeed(QStringLiteral("Talks"));
    Episode* episode = addEpisode(feed, QStringLiteral("On Rivers"));
    context().save();
    auto activity = processor->makeActivity(episode->id());
    processor->setActivityPhase(activity, ProcessingActivity::Phase::generatingChapters);
    settle();
    // The expected subtitle comes from the processor's own text, so this proves only that the row
    // passes it on; the next check pins the feed name in it.
    EXPECT_EQ(rows(), (QStringList{QStringLiteral("1|Processing|"),
                                   QStringLiteral("3|On Rivers|") + processor->processingStatusText(*activity)}));
    EXPECT_TRUE(rows().last().contains(QStringLiteral("Talks · ")));
    // Row 0 is the "Processing" header, so the activity is at row 1.
    QModelIndex row = shown.model().index(1);
    EXPECT_TRUE(row.data(DownloadsModel::BusyRole).toBool());
    EXPECT_FALSE(row.data(DownloadsModel::ProgressRole).isValid()) << "a bar only while transcribing";
    EXPECT_FALSE(shown.clearFinishedButton().isVisibleTo(&shown));

    // A finished activity keeps its row, now with a checkmark, until it is cleared.
    processor->finishActivity(*activity);
    settle();
    row = shown.model().index(1);
    EXPECT_EQ(row.data(DownloadsModel::SymbolRole).toString(), QStringLiteral("checkmark.circle.fill"));
    EXPECT_TRUE(shown.clearFinishedButton().isVisibleTo(&shown));
    shown.clearFinishedButton().click();
    settle();
    EXPECT_TRUE(processor->processingActivities().isEmpty());
    EXPECT_TRUE(shown.showsPlaceholder());
}

// A download that fails while the window is open: its row grows to the lines of the reason, so
// the reason is drawn whole under the status line, and the next row starts below it.
TEST_F(DownloadsWindowTest, ARowThatFailsWhileShownGrowsToItsWrappedReason)
{
    DownloadsWindow& shown = makeWindow();
    PodcastFeed* feed = addFeed(QStringLiteral("Talks"));
    auto job = addJob(feed->id(), ImportFormat::audio, QStringLiteral("On Rivers"));
    auto next = addJob(feed->id(), ImportFormat::audio, QStringLiteral("On Lakes"));
    job->setPhase(DownloadJob::Phase::downloading(0.5));
    settle();
    // Grabbing paints the list at once, so the height is read from a row already drawn with its
    // progress bar.
    shown.list().viewport()->grab();
    const int before = shown.list().visualRect(rowOfJob(job->id())).height();

    // The reason is sized from the real font and viewport, so the wrap does not depend on the
    // platform's metrics. With a viewport 400 wide, sentences are added until the text measures at
    // least 520.
    QString reason;
    // Longer than one line of the row, shorter than two.
    while (shown.list().fontMetrics().horizontalAdvance(reason) < shown.list().viewport()->width() * 13 / 10) {
        reason += QStringLiteral("The connection was closed early. ");
    }
    // The last sentence ends in a space, which would spoil the comparison with the joined lines.
    reason = reason.trimmed();
    queue().markFailed(job, reason);
    settle();
    shown.list().viewport()->grab();
    const QModelIndex failed = rowOfJob(job->id());
    // Four lines are expected: title, status, and two of reason. Wrapping drops the space at the
    // break, so it is put back before comparing.
    const QStringList lines = shown.linesAsDrawn(failed.row());
    ASSERT_EQ(lines.size(), 4) << lines.join(u'|').toStdString();
    EXPECT_EQ(lines.at(2) + QLatin1Char(' ') + lines.at(3), reason) << lines.join(u'|').toStdString();
    const QRect row = shown.list().visualRect(failed);
    EXPECT_GT(row.height(), before) << "the row grew from its progress bar to two lines of reason";
    // QRect::bottom() is top + height - 1: a row at 40 with height 60 ends at 99, and a row
    // directly below starts at 100.
    EXPECT_GE(shown.list().visualRect(rowOfJob(next->id())).top(), row.bottom()) << "the rows do not overlap";
    EXPECT_EQ(failed.data(Qt::ToolTipRole).toString(),
              QStringList({QStringLiteral("On Rivers"), QStringLiteral("Talks · Audio · Failed"), reason}).join(u'\n'));
}

TEST_F(DownloadsWindowTest, ABurstOfProgressRedrawsOncePerTurn)
{
    DownloadsWindow& shown = makeWindow();
    PodcastFeed* feed = addFeed(QStringLiteral("Feed"));
    auto job = addJob(feed->id(), ImportFormat::both, QStringLiteral("Long"));
    // Settling before the spy exists keeps the redraw for the new job out of the count.
    settle();
    QSignalSpy redraws(&shown.model(), &DownloadsModel::contentChanged);
    // All 200 changes happen without returning to the event loop, so they must merge into one
    // signal. The divisor is a double because integer division would give 0 until the last step.
    // That step gives 1.0, and "100%" shows the merged redraw uses the latest value.
    for (int step = 1; step <= 200; ++step) {
        job->setPhase(DownloadJob::Phase::downloading(step / 200.0));
    }
    settle();
    EXPECT_EQ(redraws.count(), 1);
    EXPECT_EQ(rowOfJob(job->id()).data(DownloadsModel::SubtitleRole).toString(),
              QStringLiteral("Feed · Both · 100%"));
}

} // namespace

namespace {

using MainWindowFixture::MainWindowTest;

TEST_F(MainWindowTest, AskingForTheDownloadsOpensTheirWindowThroughTheRegistry)
{
    makeWindow();
    controller->setShowingDownloads(true);
    settle();
    // An assertion rather than an expectation, since the next line indexes the first entry.
    ASSERT_EQ(windows.opened.size(), 1);
    EXPECT_EQ(windows.opened[0].id, QStringLiteral("downloads"));
    EXPECT_TRUE(controller->showingDownloads()) << "the window clears it when it closes";
}

} // namespace
