#include "MainThreadHolds.h"

#include <QAbstractEventDispatcher>

#include <algorithm>

#include <sys/resource.h>
#include <time.h>

namespace TestSupport {

double threadProcessorMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

double processProcessorMilliseconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

MainThreadHolds::MainThreadHolds(std::function<long()> count) : m_count(std::move(count))
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(1);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    // A chain of posted events can keep the loop from its timers for a while, turn after turn.
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    for (auto turn : {&QAbstractEventDispatcher::aboutToBlock, &QAbstractEventDispatcher::awake}) {
        QObject::connect(dispatcher, turn, &m_timer, [this] {
            if (m_timer.isActive()) {
                tick();
            }
        });
    }
}

void MainThreadHolds::start()
{
    m_longestWall = m_longestProcessor = 0;
    m_mostCounted = 0;
    m_wall.start();
    m_lastWall = 0;
    m_lastProcessor = threadProcessorMilliseconds();
    m_lastCounted = m_count ? m_count() : 0;
    m_timer.start();
}

double MainThreadHolds::stop()
{
    tick();
    m_timer.stop();
    return m_longestProcessor;
}

void MainThreadHolds::tick()
{
    const double wall = double(m_wall.nsecsElapsed()) / 1e6;
    const double processor = threadProcessorMilliseconds();
    const long counted = m_count ? m_count() : 0;
    m_longestWall = std::max(m_longestWall, wall - m_lastWall);
    m_longestProcessor = std::max(m_longestProcessor, processor - m_lastProcessor);
    m_mostCounted = std::max(m_mostCounted, counted - m_lastCounted);
    m_lastWall = wall;
    m_lastProcessor = processor;
    m_lastCounted = counted;
}

} // namespace TestSupport
