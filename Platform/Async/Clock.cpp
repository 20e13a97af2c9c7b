#include "Platform/Async/Clock.h"

#include "Platform/Error.h"

#include <QTimer>

#include <coroutine>

namespace Platform {

namespace {
Clock* installedClock = nullptr;

// Resumes the awaiting coroutine when the timer fires. (Awaiting the signal through QCoro would
// bind QTimer's private signal tag, which the sanitizers flag.)
struct TimerFired {
    QTimer* timer;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        QObject::connect(timer, &QTimer::timeout, timer, [handle] { handle.resume(); }, Qt::SingleShotConnection);
    }
    void await_resume() const noexcept {}
};
} // namespace

Clock& Clock::shared()
{
    static SystemClock systemClock;
    return installedClock ? *installedClock : systemClock;
}

void Clock::setShared(Clock* clock)
{
    installedClock = clock;
}

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

QCoro::Task<> SystemClock::sleep(std::chrono::milliseconds duration, CancellationToken token)
{
    token.throwIfCancelled();
    // Shared so a cancel on another thread can still reach the timer; deleteLater keeps its
    // destruction on its own thread.
    std::shared_ptr<QTimer> timer(new QTimer, [](QTimer* t) { t->deleteLater(); });
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    const int handlerId = token.onCancel([timer] {
        QTimer* target = timer.get();
        QMetaObject::invokeMethod(target, [target] { target->start(0); }, Qt::QueuedConnection);
    });
    timer->start(duration);
    co_await TimerFired{timer.get()};
    token.removeHandler(handlerId);
    token.throwIfCancelled();
}

} // namespace Platform
