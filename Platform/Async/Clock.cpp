#include "Platform/Async/Clock.h"

#include "Platform/Error.h"

#include <QTimer>

#include <qcoro/qcorosignal.h>

namespace Platform {

namespace {
Clock* installedClock = nullptr;
}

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
    co_await qCoro(timer.get(), &QTimer::timeout);
    token.removeHandler(handlerId);
    token.throwIfCancelled();
}

} // namespace Platform
