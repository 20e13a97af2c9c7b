/*
 * Tests cancellation, real and manual clocks, task groups, background work and detached
 * coroutines, mostly on a live Qt event loop. A test starts coroutines, turns the loop through
 * TestSupport::await or spinUntil, then checks flags and counters that the coroutines changed by
 * reference, so those coroutines have to end before the test's locals do. The work pool tests
 * share one process-wide pool, and the test that blocks its threads must release them again. The
 * last test starts this same program as a child process, because what happens at exit can only be
 * watched from outside.
 */
#include "Platform/Async/CancellationToken.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Concurrent.h"
#include "Platform/Async/Detached.h"
#include "Platform/Async/ManualClock.h"
#include "Platform/Async/TaskGroup.h"
#include "Platform/Error.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include <atomic>
#include <thread>

using namespace Platform;
using namespace std::chrono_literals;

TEST(CancellationToken, CopiesShareStateAndHandlersRunOnce)
{
    CancellationToken token;
    CancellationToken copy = token;
    int calls = 0;
    token.onCancel([&] { ++calls; });
    // Cancelling through the copy must reach the handler registered on the original. The second
    // call finds the shared state already cancelled, so calls stays at 1.
    copy.cancel();
    copy.cancel();
    EXPECT_TRUE(token.isCancelled());
    EXPECT_EQ(calls, 1);
    // A handler added after cancellation runs at once.
    token.onCancel([&] { ++calls; });
    EXPECT_EQ(calls, 2);
    try {
        token.throwIfCancelled();
        // Reached only if throwIfCancelled returns normally. FAIL records the failure and returns
        // from the test rather than throwing, so the catch below cannot swallow it.
        FAIL() << "expected a cancellation";
    } catch (const Error& error) {
        EXPECT_TRUE(error.isCancellation());
    }
}

TEST(CancellationToken, RemovedHandlerDoesNotRun)
{
    CancellationToken token;
    bool ran = false;
    const int id = token.onCancel([&] { ran = true; });
    token.removeHandler(id);
    token.cancel();
    EXPECT_FALSE(ran);
}

TEST(SystemClock, SleepEndsEarlyWhenCancelledFromAnotherThread)
{
    SystemClock clock;
    CancellationToken token;
    // The thread owns a copy of the token that shares its state with the one given to sleep, so
    // the cancellation arrives from a thread that does not run the waiting event loop.
    std::thread canceller([token]() mutable {
        std::this_thread::sleep_for(50ms);
        token.cancel();
    });
    QElapsedTimer elapsed;
    elapsed.start();
    bool cancelled = false;
    try {
        TestSupport::await(clock.sleep(10s, token));
    } catch (const Error& error) {
        cancelled = error.isCancellation();
    }
    canceller.join();
    EXPECT_TRUE(cancelled);
    // Half the requested 10 s: far above the 50 ms at which the cancellation comes, yet below what
    // a sleep that ignored the token would take.
    EXPECT_LT(elapsed.elapsed(), 5000);
}

TEST(SystemClock, SleepCompletes)
{
    SystemClock clock;
    QElapsedTimer elapsed;
    elapsed.start();
    TestSupport::await(clock.sleep(20ms));
    // The bound is 5 ms under the requested 20 ms, so a timer that fires slightly early does not
    // fail the test.
    EXPECT_GE(elapsed.elapsed(), 15);
}

// A single timer holds at most about 24.8 days; a longer sleep (a sync interval of weeks) must
// neither end early nor never end. 2^32 ms + 50 ms is the case that would fire after 50 ms.
TEST(SystemClock, ASleepLongerThanOneTimerHoldsDoesNotEndEarly)
{
    SystemClock clock;
    // Both values overflow a 32-bit millisecond count in different ways: 2^32 + 50 truncates to
    // 50, while 2^31 + 50 turns negative as a signed number.
    for (const std::chrono::milliseconds duration :
         {std::chrono::milliseconds((qint64(1) << 32) + 50), std::chrono::milliseconds((qint64(1) << 31) + 50)}) {
        CancellationToken token;
        bool ended = false;
        bool cancelled = false;
        // Everything is passed as a parameter instead of captured: the coroutine frame keeps its
        // parameters, whereas captures would live in this temporary lambda, which is gone after
        // the statement while the coroutine is still suspended.
        QCoro::Task<> sleep = [](SystemClock& clock, std::chrono::milliseconds duration, CancellationToken token,
                                 bool& ended, bool& cancelled) -> QCoro::Task<> {
            try {
                co_await clock.sleep(duration, token);
            } catch (const Error& error) {
                cancelled = error.isCancellation();
            }
            ended = true;
        }(clock, duration, token, ended, cancelled);
        QElapsedTimer elapsed;
        elapsed.start();
        // 400 ms is eight times the 50 ms after which a truncated duration would fire, so a wrong
        // early end shows up within this window.
        while (elapsed.elapsed() < 400) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        EXPECT_FALSE(ended) << duration.count();
        token.cancel();
        // The coroutine writes to this iteration's locals, so it has to end before the next
        // iteration begins.
        ASSERT_TRUE(TestSupport::spinUntil([&] { return ended; })) << duration.count();
        EXPECT_TRUE(cancelled) << duration.count();
    }
}

TEST(TaskGroup, NeverRunsMoreThanTheLimitAndWaitsForAll)
{
    TaskGroup group(2);
    int running = 0;
    int peak = 0;
    int finished = 0;
    for (int i = 0; i < 6; ++i) {
        group.start([&]() -> QCoro::Task<> {
            ++running;
            peak = std::max(peak, running);
            co_await QCoro::sleepFor(5ms);
            --running;
            ++finished;
        });
    }
    TestSupport::await(group.wait());
    EXPECT_EQ(finished, 6);
    // Equality checks both sides: 3 or more would break the limit, and 1 would mean the tasks ran
    // one after another.
    EXPECT_EQ(peak, 2);
}

TEST(TaskGroup, WaitRethrowsTheFirstFailureAfterAllFinish)
{
    TaskGroup group(3);
    int finished = 0;
    group.start([&]() -> QCoro::Task<> {
        co_await QCoro::sleepFor(1ms);
        throw waveloreError(QStringLiteral("first"));
    });
    group.start([&]() -> QCoro::Task<> {
        co_await QCoro::sleepFor(10ms);
        ++finished;
    });
    try {
        TestSupport::await(group.wait());
        FAIL() << "expected the failure";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), QStringLiteral("first"));
    }
    // The failure comes after about 1 ms and the other task ends after about 10 ms, so a count of
    // 1 shows that wait held the exception back until both were done.
    EXPECT_EQ(finished, 1);
}

TEST(RunInBackground, ReturnsValueAndRethrowsOwnErrors)
{
    const auto mainThread = std::this_thread::get_id();
    auto value = TestSupport::await(runInBackground([mainThread] { return std::this_thread::get_id() != mainThread; }));
    EXPECT_TRUE(value);
    try {
        // The explicit int return type keeps this on the value-returning path; a body that only
        // throws would deduce void.
        TestSupport::await(runInBackground([]() -> int { throw Error(QStringLiteral("Test"), 7, QStringLiteral("boom")); }));
        FAIL() << "expected the error";
    } catch (const Error& error) {
        EXPECT_EQ(error.domain(), QStringLiteral("Test"));
        EXPECT_EQ(error.code(), 7);
    }
}

namespace {
// A Qt message handler is a plain function pointer and cannot capture, so the lines are collected
// at file level.
QStringList capturedLines;
void capture(QtMsgType, const QMessageLogContext&, const QString& message)
{
    capturedLines.append(message);
}
} // namespace

TEST(StartDetached, LogsFailuresButNotCancellation)
{
    capturedLines.clear();
    auto previous = qInstallMessageHandler(capture);
    startDetached([]() -> QCoro::Task<> {
        co_await QCoro::sleepFor(1ms);
        throw waveloreError(QStringLiteral("disk full"));
    }, QStringLiteral("channel sync"), QStringLiteral("Some Channel"));
    startDetached([]() -> QCoro::Task<> {
        co_await QCoro::sleepFor(1ms);
        throw Error::cancelled();
    }, QStringLiteral("channel sync"), QStringLiteral("Other"));
    // Detached work leaves nothing to await, so the test gives both 1 ms coroutines ample time on
    // the event loop.
    TestSupport::await(QCoro::sleepFor(30ms));
    // Restored before the assertions, because a failing ASSERT_EQ returns at once and would leave
    // the capturing handler installed.
    qInstallMessageHandler(previous);
    ASSERT_EQ(capturedLines.size(), 1);
    EXPECT_EQ(capturedLines.first(), QStringLiteral("Wavelore channel sync failed for Some Channel: disk full"));
}

TEST(ManualClock, SleepersWakeAtTheirDeadlineOrWhenCancelled)
{
    ManualClock clock;
    bool woke = false;
    bool cancelled = false;
    CancellationToken token;
    // A named lambda, because the coroutine reaches its captures through the closure object, which
    // must outlive every suspension.
    auto sleeper = [&]() -> QCoro::Task<> {
        co_await clock.sleep(10s);
        woke = true;
    };
    auto cancellable = [&]() -> QCoro::Task<> {
        try {
            co_await clock.sleep(1h, token);
        } catch (const Error& error) {
            cancelled = error.isCancellation();
        }
    };
    // A QCoro task runs up to its first suspension when called, so both sleepers are registered
    // before the clock moves.
    auto first = sleeper();
    auto second = cancellable();
    clock.advance(9s);
    EXPECT_FALSE(woke);
    // 9 s + 1 s lands exactly on the 10 s deadline, which counts as reached. No event loop turn
    // follows before the check, so the sleeper must resume within advance.
    clock.advance(1s);
    EXPECT_TRUE(woke);
    token.cancel();
    TestSupport::await(QCoro::sleepFor(5ms));
    EXPECT_TRUE(cancelled);
    // The cancelled sleeper must be gone too, although its hour never passed.
    EXPECT_EQ(clock.sleeperCount(), 0);
}

TEST(ManualClock, NamesTheEarliestSleepersDeadline)
{
    ManualClock clock;
    EXPECT_FALSE(clock.nextDeadline().has_value()) << "nobody sleeps";
    const QDateTime start = clock.now();
    // The longer sleep starts first, so the next deadline has to be chosen by time and not by
    // order of arrival.
    auto later = clock.sleep(1h);
    auto sooner = clock.sleep(10s);
    EXPECT_EQ(clock.nextDeadline(), start.addSecs(10));
    clock.advance(10s);
    EXPECT_EQ(clock.nextDeadline(), start.addSecs(3600));
    // The clock now stands at 3610 s, past the remaining deadline of 3600 s.
    clock.advance(1h);
    EXPECT_FALSE(clock.nextDeadline().has_value());
}

// Qt's painting hands large fills to its global thread pool and waits for them. Background work
// that keeps every thread of the program's own pool busy (many imports, transcriptions) must
// leave the window free to draw.
TEST(WorkPool, LargeFillsAreDrawnWhileEveryThreadOfTheWorkPoolIsBusy)
{
    QThreadPool& pool = Platform::workPool();
    EXPECT_NE(&pool, QThreadPool::globalInstance());
    const int threads = pool.maxThreadCount();
    // Shared ownership keeps both semaphores alive until the last pool job has let go of them.
    auto gate = std::make_shared<QSemaphore>();
    auto started = std::make_shared<QSemaphore>();
    for (int i = 0; i < threads; ++i) {
        pool.start([gate, started] {
            started->release();
            gate->acquire();
        });
    }
    // Waits for one permit from each job, so drawing begins only when every thread is occupied.
    started->acquire(threads);
    // Should the drawing wait on the pool anyway, the busy work ends after a while, so the fault
    // fails the test instead of hanging it.
    std::atomic<bool> drawn = false;
    std::atomic<bool> gaveUp = false;
    std::thread watchdog([&drawn, &gaveUp, gate, threads] {
        QDeadlineTimer deadline(30000);
        while (!drawn && !deadline.hasExpired()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Set before the threads are released: drawing that had to wait for them can finish only
        // after gaveUp is true. The release itself happens in either outcome, or the pool would
        // stay blocked.
        gaveUp = !drawn;
        gate->release(threads);
    });

    QImage image(1200, 1200, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, 1200, 1200);
        gradient.setColorAt(0, QColor(20, 90, 200, 180));
        gradient.setColorAt(1, QColor(240, 200, 40, 220));
        painter.fillRect(image.rect(), Qt::white);
        painter.fillRect(image.rect(), gradient);
        painter.setTransform(QTransform().rotate(3));
        painter.drawImage(QPointF(0, 0), image.copy(0, 0, 600, 600));
    }
    drawn = true;
    const bool drawnWhileBusy = !gaveUp;
    watchdog.join();
    EXPECT_TRUE(drawnWhileBusy) << "the drawing waited until the work pool's threads came free";
    // The centre was filled white first, so another colour there shows that the gradient was
    // really painted.
    EXPECT_NE(image.pixel(600, 600), QColor(Qt::white).rgb());
}

// Runs only as a helper process of the test below: leaves work running on the work pool as the
// program ends, the way a feed document or a copy may still be written when a person quits.
TEST(WorkPoolHelper, LeavesWorkRunningAsTheProgramEnds)
{
    const QString path = qEnvironmentVariable("WAVELORE_WORK_AT_EXIT_FILE");
    if (path.isEmpty()) {
        GTEST_SKIP() << "runs only as a helper process";
    }
    auto started = std::make_shared<QSemaphore>();
    Platform::workPool().start([path, started] {
        started->release();
        // Long enough that the program has ended meanwhile unless it waits for this work.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        TestSupport::writeFile(path, QByteArray("finished"));
    });
    // Returns only once the job is running, so the program's end meets work in progress and not
    // merely a queued job.
    started->acquire();
}

TEST(WorkPool, WorkStillRunningWhenTheProgramEndsFinishesBeforeTheProcessDoes)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString path = scratch.filePath(QStringLiteral("written-at-exit"));
    QProcess helper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WAVELORE_WORK_AT_EXIT_FILE"), path);
    helper.setProcessEnvironment(environment);
    // Only the error channel is forwarded; standard output stays readable for the exit code's
    // failure message.
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=WorkPoolHelper.LeavesWorkRunningAsTheProgramEnds")});
    ASSERT_TRUE(helper.waitForStarted(-1));
    ASSERT_TRUE(helper.waitForFinished(-1));
    EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(helper.exitCode(), 0) << helper.readAllStandardOutput().toStdString();
    // The file did not exist beforehand and is read after the helper has ended, so its content
    // proves that the one-second job completed within the helper's lifetime.
    EXPECT_EQ(TestSupport::readFile(path), QByteArray("finished")) << "the work was cut off when the program ended";
}
