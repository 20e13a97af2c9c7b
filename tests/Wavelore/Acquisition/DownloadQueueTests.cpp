/*
 * Checks downloads at three levels: what a single job reports and stores of itself, which jobs the
 * queue keeps, and how the coordinator runs the coroutine bodies given with the jobs. Bodies run
 * one at a time on a worker that starts on enqueue and ends when nothing is left. A body sets the
 * outcome of its own job through the coordinator's queue. Two kinds of time are at work: the pause
 * follows a ManualClock that moves when a test advances it, while spin() gives the event loop a
 * few real milliseconds. A test therefore advances the clock first and spins afterwards, before it
 * looks at the result.
 */
#include "Platform/Async/ManualClock.h"
#include "Platform/Error.h"
#include "Wavelore/Acquisition/DownloadCoordinator.h"

#include "Wavelore/Controller/ImportFixture.h"
#include "support/TestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <qcoro/qcorotimer.h>

using namespace Wavelore;
using namespace std::chrono_literals;
using Phase = DownloadJob::Phase;

namespace {
// A null feedID is not written, so the job keeps the feed id it was constructed with.
DownloadJobPtr makeJob(const QString& sourceID, QUuid feedID = {})
{
    auto job = std::make_shared<DownloadJob>();
    job->setSourceID(sourceID);
    if (!feedID.isNull()) {
        job->setFeedID(feedID);
    }
    return job;
}

// The ids come in list order, so comparing them checks both which jobs are left and where they
// stand.
QStringList sourceIDs(const DownloadQueue& queue)
{
    QStringList ids;
    for (const auto& job : queue.jobs()) {
        ids.append(job->sourceID());
    }
    return ids;
}

// Lets queued timers and resumed coroutines run.
void spin()
{
    // This is real time and leaves the ManualClock alone. Five milliseconds give the bodies below,
    // which look at their flags each millisecond, several turns.
    TestSupport::await(QCoro::sleepFor(5ms));
}
} // namespace

TEST(DownloadJob, StatusLabels)
{
    // The percentage is cut off and not rounded: 0.999 shows 99%, so 100% appears when the
    // fraction is really 1. A fraction that is not a number shows 0%.
    const std::vector<std::pair<Phase, QString>> cases = {
        {Phase::queued(), QStringLiteral("Queued")},
        {Phase::downloading(0), QStringLiteral("0%")},
        {Phase::downloading(0.5), QStringLiteral("50%")},
        {Phase::downloading(0.999), QStringLiteral("99%")},
        {Phase::downloading(1), QStringLiteral("100%")},
        {Phase::downloading(std::nan("")), QStringLiteral("0%")},
        {Phase::failed(QStringLiteral("Feed not found")), QStringLiteral("Failed")},
        {Phase::done(), QStringLiteral("Done")},
    };
    for (const auto& [phase, label] : cases) {
        EXPECT_EQ(DownloadJob::statusLabel(phase), label);
    }
}

TEST(DownloadJob, EqualFieldWritesAreSilentButPhaseAlwaysNotifies)
{
    DownloadJob job;
    job.setTitle(QStringLiteral("Talk"));
    QSignalSpy spy(&job, &DownloadJob::changed);
    job.setTitle(QStringLiteral("Talk"));
    // This write and the next are silent because a new job already has audio as its format and
    // youtube as its source kind; other defaults would make the count below fail.
    job.setFormat(ImportFormat::audio);
    job.setSourceKind(SourceKind::youtube);
    EXPECT_EQ(spy.size(), 0);
    // The phase is announced even when it is set to the value it has, so two equal writes give two
    // signals.
    job.setPhase(Phase::queued());
    job.setPhase(Phase::queued());
    EXPECT_EQ(spy.size(), 2);
}

// What is kept of a job for the next start is written again only when it can differ: not at
// each step of a download's progress.
TEST(DownloadJob, ProgressAloneLeavesWhatIsKeptOfTheJobAsItWas)
{
    DownloadJob job;
    QSignalSpy kept(&job, &DownloadJob::recordChanged);
    // Going from the first phase to downloading changes the kind of phase, which counts as one
    // change of the record; the two steps to 0.2 and 0.3 keep the kind and add none.
    job.setPhase(Phase::downloading(0.1));
    EXPECT_EQ(kept.size(), 1);
    job.setPhase(Phase::downloading(0.2));
    job.setPhase(Phase::downloading(0.3));
    EXPECT_EQ(kept.size(), 1);
    job.setTitle(QStringLiteral("Talk"));
    EXPECT_EQ(kept.size(), 2);
    // Both failures count, from 2 to 4: the second has the same kind but another message, and the
    // message is part of the record.
    job.setPhase(Phase::failed(QStringLiteral("Feed not found")));
    job.setPhase(Phase::failed(QStringLiteral("Not found")));
    EXPECT_EQ(kept.size(), 4);
}

TEST(DownloadQueue, KeepsTheLastFiveDoneJobsInArrivalOrderAndEveryFailedOne)
{
    DownloadQueue queue;
    QList<DownloadJobPtr> jobs;
    for (int i = 0; i < 8; ++i) {
        jobs.append(makeJob(QString::number(i)));
        queue.appendJob(jobs.last());
    }
    // Job 0 was added first but finishes last; job 3 stays active.
    for (int i : {1, 2, 4, 5, 6}) {
        // Five finished jobs are just at the limit. With 0, 3 and 7 still active the list keeps
        // all eight.
        queue.markDone(jobs[i]);
    }
    EXPECT_EQ(queue.jobs().size(), 8);
    // The spy is attached after the five jobs were marked done, so its count starts with the
    // failure that follows.
    QSignalSpy failures(&queue, &DownloadQueue::failedJobsChanged);
    queue.markFailed(jobs[0], QStringLiteral("boom"));
    EXPECT_EQ(failures.size(), 1);
    // A failure stays told until it is removed: five done jobs and the failed one.
    EXPECT_EQ(queue.jobs().size(), 8);
    // The sixth finished job goes over the limit of five. The order of the list decides and not
    // the order of finishing, so job 1 leaves.
    queue.markDone(jobs[7]);
    // Six done (1,2,4,5,6,7): the first one in list order goes; active 3 and failed 0 stay in place.
    EXPECT_EQ(sourceIDs(queue),
              (QStringList{QStringLiteral("0"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                           QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7")}));
    EXPECT_EQ(jobs[0]->phase().message, QStringLiteral("boom"));
    // Neither finishing job 7 nor dropping job 1 touched a failed job, so the signal stays at one.
    EXPECT_EQ(failures.size(), 1);
    // Cancelling also works on a job that has already failed: it leaves the list, and the change
    // in failed jobs is announced a second time.
    queue.cancelJob(jobs[0]);
    EXPECT_EQ(failures.size(), 2);
}

TEST(DownloadJob, AFailedJobIsKeptAsARecordThatGivesItBack)
{
    DownloadJob job;
    job.setSourceID(QStringLiteral("sc-1"));
    job.setTitle(QStringLiteral("Hail Season"));
    job.setFormat(ImportFormat::both);
    job.setSourceKind(SourceKind::rss);
    job.setSourceURL(QUrl(QStringLiteral("https://storms.example/feed.xml?x=1")));
    job.setEpisodeID(QUuid::createUuid());
    job.setFromSync(true);
    job.setMadeFeed(true);
    // The job is filled in completely but has not failed yet, so it has no record to give.
    EXPECT_FALSE(job.failureRecord()) << "only a failure is kept";
    job.setPhase(Phase::failed(QStringLiteral("HTTP 404")));
    const std::optional<nlohmann::json> record = job.failureRecord();
    ASSERT_TRUE(record);
    // Read back from its text, as after a restart.
    const DownloadJobPtr back = DownloadJob::fromFailureRecord(nlohmann::json::parse(record->dump()));
    ASSERT_NE(back, nullptr);
    // The job read back is a new object with an id of its own; anything keyed by the old id, such
    // as a cancel handler, does not carry over.
    EXPECT_NE(back->id(), job.id());
    EXPECT_EQ(back->sourceID(), job.sourceID());
    EXPECT_EQ(back->title(), job.title());
    // No feed id was set above, so this shows that the one the job was made with is stored too.
    EXPECT_EQ(back->feedID(), job.feedID());
    EXPECT_EQ(back->format(), job.format());
    EXPECT_EQ(back->sourceKind(), job.sourceKind());
    EXPECT_EQ(back->sourceURL(), job.sourceURL());
    EXPECT_EQ(back->episodeID(), job.episodeID());
    EXPECT_TRUE(back->fromSync());
    EXPECT_TRUE(back->madeFeed());
    EXPECT_EQ(back->phase().kind, Phase::Kind::failed);
    EXPECT_EQ(back->phase().message, QStringLiteral("HTTP 404"));

    // The import of a person's file comes back with the file's place.
    const QString importRecord = QStringLiteral(R"({"sourceID":"a","feedID":"%1","format":"audio",
        "sourceKind":"localFile","sourceURL":"file:///home/ana/Talks/Evening%20Lecture.m4a"})")
                                     .arg(job.feedID().toString(QUuid::WithoutBraces));
    // The record has no title, message or flags and is accepted all the same. Its address contains
    // %20, which arg() leaves alone because it fills the marker with the lowest number, here %1.
    const DownloadJobPtr import = DownloadJob::fromFailureRecord(nlohmann::json::parse(importRecord.toStdString()));
    ASSERT_NE(import, nullptr);
    EXPECT_EQ(import->sourceURL().toLocalFile(), QStringLiteral("/home/ana/Talks/Evening Lecture.m4a"));
    // A flag that is missing from the record reads as false.
    EXPECT_FALSE(import->madeFeed());

    // A record that does not describe a download gives nothing; nor does an import whose file is
    // not on this machine.
    const QString webImport =
        QString(importRecord).replace(QStringLiteral("file:///home/ana/Talks"), QStringLiteral("https://example.com"));
    for (const std::string& text : {std::string(R"([])"), std::string(R"({"sourceID":"a"})"),
                                    std::string(R"({"sourceID":"a","feedID":"x","format":"audio","sourceKind":"rss"})"),
                                    webImport.toStdString()}) {
        // In turn: an array in place of an object, a record with nothing but a source id, a feed
        // id that is no UUID, and a local-file import whose address is a web link. They give a
        // null pointer and do not throw.
        SCOPED_TRACE(text);
        EXPECT_EQ(DownloadJob::fromFailureRecord(nlohmann::json::parse(text)), nullptr);
    }
}

// A row names its job by the title; a failed job whose title was never read, by what the person
// gave (the link pasted, the file chosen); a job still on its way, by its source's id.
TEST(DownloadJob, ARowNamesAJobByItsTitleElseAFailedOneByWhatThePersonGave)
{
    // A title of nullopt stands for one that was never read.
    struct Case {
        const char* what;
        std::optional<QString> title;
        QUrl source;
        Phase phase;
        QString shown;
    };
    const QUrl link(QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"));
    // The rows walk through the order of fallbacks: the title, then for a failed job the source (a
    // plain path for a local file, the full link otherwise), then the source id. A failed job with
    // an empty address has nothing to show from the second step and falls through to the id.
    const Case cases[] = {
        {"titled", QStringLiteral("Harbour Lights"), link, Phase::failed(QStringLiteral("x")),
         QStringLiteral("Harbour Lights")},
        {"failed, untitled", std::nullopt, link, Phase::failed(QStringLiteral("x")), link.toString()},
        {"failed import, untitled", std::nullopt, QUrl::fromLocalFile(QStringLiteral("/home/ana/Talk One.m4a")),
         Phase::failed(QStringLiteral("x")), QStringLiteral("/home/ana/Talk One.m4a")},
        {"queued, untitled", std::nullopt, link, Phase::queued(), QStringLiteral("abcdefghijk")},
        {"failed, no link", std::nullopt, QUrl(), Phase::failed(QStringLiteral("x")), QStringLiteral("abcdefghijk")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DownloadJob job;
        job.setSourceID(QStringLiteral("abcdefghijk"));
        job.setTitle(c.title);
        job.setSourceURL(c.source);
        job.setPhase(c.phase);
        EXPECT_EQ(job.shownTitle(), c.shown);
    }
}

TEST(DownloadQueue, CancelRemovesTheJobAndCallsItsHandlerOnce)
{
    DownloadQueue queue;
    auto job = makeJob(QStringLiteral("a"));
    queue.appendJob(job);
    int calls = 0;
    // The handler is stored under the job's id and not in the job itself.
    queue.setCancelHandler(job->id(), [&] { ++calls; });
    queue.cancelJob(job);
    // The job has left the list by now, so the second call does nothing and the handler's count
    // stays at one.
    queue.cancelJob(job);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(queue.jobs().isEmpty());
    // Marking a job that left the list changes only the job.
    queue.markDone(job);
    EXPECT_TRUE(queue.jobs().isEmpty());
    EXPECT_EQ(job->phase().kind, Phase::Kind::done);
}

// The members are constructed before SetUp runs, so the coordinator exists before the manual clock
// is installed. TearDown takes the clock out again while both are still alive.
class DownloadCoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override { Platform::Clock::setShared(&clock); }
    void TearDown() override { Platform::Clock::setShared(nullptr); }

    // A body that records its start and finishes when the test says so.
    DownloadCoordinator::Body recordingBody(const QString& name, bool* release = nullptr)
    {
        // The captures live in the lambda object and not in the coroutine's frame, so the Body has
        // to stay alive until its task has ended. The flag is held by pointer and must live as
        // long.
        return [this, name, release]() -> QCoro::Task<> {
            log.append(name + QStringLiteral(" start"));
            // Without a flag the body runs from start to end with no suspension; with one it looks
            // again after each millisecond.
            while (release && !*release) {
                co_await QCoro::sleepFor(1ms);
            }
            log.append(name + QStringLiteral(" end"));
        };
    }

    // Declared before the coordinator, so it is destroyed after it.
    Platform::ManualClock clock;
    DownloadCoordinator coordinator;
    QStringList log;
};

TEST_F(DownloadCoordinatorTest, RunsBodiesOneAfterAnotherInQueueOrder)
{
    bool releaseFirst = false;
    coordinator.enqueue(makeJob(QStringLiteral("a")), recordingBody(QStringLiteral("a"), &releaseFirst));
    coordinator.enqueue(makeJob(QStringLiteral("b")), recordingBody(QStringLiteral("b")));
    spin();
    // The second body has to wait although it could run at once: the first is suspended but has
    // not ended.
    EXPECT_EQ(log, QStringList{QStringLiteral("a start")});
    releaseFirst = true;
    spin();
    EXPECT_EQ(log, (QStringList{QStringLiteral("a start"), QStringLiteral("a end"), QStringLiteral("b start"),
                                QStringLiteral("b end")}));
    // The worker does not idle on an empty queue; it ends with the last body.
    EXPECT_FALSE(coordinator.isWorkerRunning());
}

TEST_F(DownloadCoordinatorTest, EnqueueLeavesTheJobQueuedAndTheBodyRunsLater)
{
    auto job = makeJob(QStringLiteral("a"));
    // The body sets the phase itself, and the test sees it as failed afterwards. The co_return is
    // what makes this lambda a coroutine, as it awaits nothing.
    coordinator.enqueue(job, [this, job]() -> QCoro::Task<> {
        log.append(QStringLiteral("a start"));
        coordinator.downloadQueue().markFailed(job, QStringLiteral("Feed not found"));
        co_return;
    });
    // Nothing of the body has run when enqueue returns, yet the worker already counts as running.
    // Callers may rely on the job still being queued here.
    EXPECT_TRUE(log.isEmpty());
    EXPECT_EQ(job->phase().kind, Phase::Kind::queued);
    EXPECT_TRUE(coordinator.isWorkerRunning());
    spin();
    EXPECT_EQ(log, QStringList{QStringLiteral("a start")});
    EXPECT_EQ(job->phase().kind, Phase::Kind::failed);
    EXPECT_FALSE(coordinator.isWorkerRunning());
}

TEST_F(DownloadCoordinatorTest, PausedWorkerWaitsAndResumesWithinASecond)
{
    coordinator.setDownloadsPaused(true);
    coordinator.enqueue(makeJob(QStringLiteral("a")), recordingBody(QStringLiteral("a")));
    spin();
    EXPECT_TRUE(log.isEmpty());
    // A paused worker with work ahead of it is waiting and not ended.
    EXPECT_TRUE(coordinator.isWorkerRunning());
    // Time alone does not end the pause, however often the worker looks again within these five
    // seconds.
    clock.advance(5s);
    spin();
    EXPECT_TRUE(log.isEmpty());
    coordinator.setDownloadsPaused(false);
    // Lifting the pause is noticed when the worker next looks, at most a second later. The shared
    // clock stands still by itself, so without this step the body would not start.
    clock.advance(1s);
    spin();
    EXPECT_EQ(log, (QStringList{QStringLiteral("a start"), QStringLiteral("a end")}));
}

TEST_F(DownloadCoordinatorTest, CancellingQueuedItemsWhilePaused)
{
    coordinator.setDownloadsPaused(true);
    auto a = makeJob(QStringLiteral("a"));
    auto b = makeJob(QStringLiteral("b"));
    auto c = makeJob(QStringLiteral("c"));
    coordinator.enqueue(a, recordingBody(QStringLiteral("a")));
    coordinator.enqueue(b, recordingBody(QStringLiteral("b")));
    coordinator.enqueue(c, recordingBody(QStringLiteral("c")));
    // The job is taken out before its turn came; its body is skipped, and a and c keep their
    // order.
    coordinator.downloadQueue().cancelJob(b);
    coordinator.setDownloadsPaused(false);
    clock.advance(1s);
    spin();
    EXPECT_EQ(log, (QStringList{QStringLiteral("a start"), QStringLiteral("a end"), QStringLiteral("c start"),
                                QStringLiteral("c end")}));

    // Cancelling the only pending item: the worker ends without running anything.
    log.clear();
    coordinator.setDownloadsPaused(true);
    auto d = makeJob(QStringLiteral("d"));
    coordinator.enqueue(d, recordingBody(QStringLiteral("d")));
    coordinator.downloadQueue().cancelJob(d);
    coordinator.setDownloadsPaused(false);
    clock.advance(1s);
    spin();
    EXPECT_TRUE(log.isEmpty());
    EXPECT_FALSE(coordinator.isWorkerRunning());
    // The worker had ended, so this enqueue has to start a new one; no pause is on, and the clock
    // need not move.
    coordinator.enqueue(makeJob(QStringLiteral("e")), recordingBody(QStringLiteral("e")));
    spin();
    EXPECT_EQ(log, (QStringList{QStringLiteral("e start"), QStringLiteral("e end")}));
}

TEST_F(DownloadCoordinatorTest, CancelReachesRunningWorkAndTheBodyMarksTheJobFailed)
{
    auto job = makeJob(QStringLiteral("a"));
    bool sawCancellation = false;
    // The body holds the test's locals by reference, which works because the test spins until the
    // body has ended before it returns.
    coordinator.enqueue(job, [&]() -> QCoro::Task<> {
        try {
            // Cancelling the job in the queue reaches the work through the token that runJob
            // passes in. The error thrown there comes back out of runJob, skips markDone and lands
            // in the handler below.
            co_await coordinator.runJob(job, [](Platform::CancellationToken token) -> QCoro::Task<> {
                while (!token.isCancelled()) {
                    co_await QCoro::sleepFor(1ms);
                }
                throw Platform::Error::cancelled();
            });
            coordinator.downloadQueue().markDone(job);
        } catch (const Platform::Error& error) {
            sawCancellation = error.isCancellation();
            coordinator.downloadQueue().markFailed(job, error.message());
        }
    });
    spin();
    EXPECT_TRUE(coordinator.hasActiveJob(QStringLiteral("a")));
    coordinator.downloadQueue().cancelJob(job);
    spin();
    EXPECT_TRUE(sawCancellation);
    EXPECT_EQ(job->phase().kind, Phase::Kind::failed);
    // Cancelling took the job out of the list at once. The later markFailed changed the phase of
    // the job and did not bring it back.
    EXPECT_TRUE(coordinator.downloadQueue().jobs().isEmpty());
    EXPECT_FALSE(coordinator.hasActiveJob(QStringLiteral("a")));
}

TEST_F(DownloadCoordinatorTest, QueriesAndClearingFinishedJobs)
{
    const QUuid feed = QUuid::createUuid();
    // The pause keeps the bodies from running, so the phases stay as the test sets them by hand.
    coordinator.setDownloadsPaused(true);
    auto done = makeJob(QStringLiteral("done"), feed);
    auto failed = makeJob(QStringLiteral("failed"), feed);
    auto waiting = makeJob(QStringLiteral("waiting"), feed);
    for (const auto& job : {done, failed, waiting}) {
        coordinator.enqueue(job, recordingBody(job->sourceID()));
    }
    // Queued jobs are not finished, so all three stay.
    coordinator.clearFinishedJobs();
    EXPECT_EQ(coordinator.downloadQueue().jobs().size(), 3);
    coordinator.downloadQueue().markDone(done);
    // A failure may come without a message.
    coordinator.downloadQueue().markFailed(failed, std::nullopt);
    // Done and failed both count as finished, which leaves the waiting job as the one active job,
    // in the count, for the feed and for the busy state.
    EXPECT_TRUE(coordinator.hasFinishedJobs());
    EXPECT_EQ(coordinator.activeJobCount(), 1);
    EXPECT_EQ(coordinator.activeJobs(feed), QList<DownloadJobPtr>{waiting});
    EXPECT_FALSE(coordinator.hasActiveJob(QStringLiteral("failed")));
    EXPECT_TRUE(coordinator.isBusy());
    coordinator.clearFinishedJobs();
    EXPECT_EQ(sourceIDs(coordinator.downloadQueue()), QStringList{QStringLiteral("waiting")});
    EXPECT_TRUE(coordinator.activeJobs(QUuid::createUuid()).isEmpty());
}

// A job ends in the log once: a second Cancel, chosen in a menu the window had opened before the
// first was taken, finds the job gone and tells nothing more.
TEST(DownloadQueue, ACancelledJobIsLoggedOnceHoweverOftenItIsCancelled)
{
    // The capture has to exist before the job is cancelled, or the line would be missed.
    const ImportFixture::LogCapture capture;
    DownloadQueue queue;
    const DownloadJobPtr job = makeJob(QStringLiteral("abcdefghijk"));
    job->setTitle(QStringLiteral("Night Ferry"));
    queue.appendJob(job);
    int handled = 0;
    queue.setCancelHandler(job->id(), [&handled] { ++handled; });
    queue.cancelJob(job);
    queue.cancelJob(job);
    // The log names the job by its title, which is why the test sets one; the filter passes over
    // whatever else was logged.
    const QStringList told =
        ImportFixture::LogCapture::lines().filter(QStringLiteral("download cancelled for Night Ferry"));
    EXPECT_EQ(told.size(), 1) << ImportFixture::LogCapture::lines().join(u'\n').toStdString();
    EXPECT_EQ(handled, 1);
    EXPECT_TRUE(queue.jobs().isEmpty());
}
