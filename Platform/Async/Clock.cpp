#include "Platform/Async/Clock.h"

#include "Platform/Error.h"

#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <limits>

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
    // One timer holds at most INT_MAX ms (about 24.8 days); a longer wait runs as several, or
    // the interval would wrap round and fire far too early or never.
    constexpr std::chrono::milliseconds kLongestTimer(std::numeric_limits<int>::max());
    std::chrono::milliseconds left = std::max(duration, std::chrono::milliseconds(0));
    do {
        const std::chrono::milliseconds step = std::min(left, kLongestTimer);
        left -= step;
        timer->start(int(step.count()));
        co_await TimerFired{timer.get()};
    } while (left.count() > 0 && !token.isCancelled());
    token.removeHandler(handlerId);
    token.throwIfCancelled();
}

} // namespace Platform
