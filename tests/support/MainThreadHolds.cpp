#include "MainThreadHolds.h"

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

MainThreadHolds::MainThreadHolds()
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(1);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
}

void MainThreadHolds::start()
{
    m_longest = 0;
    m_last = threadProcessorMilliseconds();
    m_timer.start();
}

double MainThreadHolds::stop()
{
    tick();
    m_timer.stop();
    return m_longest;
}

void MainThreadHolds::tick()
{
    const double now = threadProcessorMilliseconds();
    m_longest = std::max(m_longest, now - m_last);
    m_last = now;
}

} // namespace TestSupport
