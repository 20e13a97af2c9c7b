/*
 * Measures how long single turns of an event loop keep their thread busy or asleep. start() takes
 * baselines of the wall clock, processor time, scheduler waiting and the caller's count; each
 * tick() subtracts them from fresh readings, raises the maxima and makes those readings the
 * baselines of the next turn. Ticks come from a 1 ms timer and from the event dispatcher as the
 * loop goes to sleep and wakes, and stop() adds a last one. The thread figures are the calling
 * thread's, so the probe belongs on the thread whose loop it measures.
 */
#include "MainThreadHolds.h"

#include <QAbstractEventDispatcher>

#include <algorithm>

#include <cstdio>
#include <cstdlib>

#include <dirent.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace TestSupport {

double threadProcessorMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

namespace {

// The time waiting for a processor of a "schedstat" file (time on a processor, time waiting for
// one, time slices, in ns), in milliseconds; zero when it cannot be read.
double readyMillisecondsIn(const char* path)
{
    char figures[96] = {};
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return 0;
    }
    // One byte is held back, so the zeroed array stays a terminated string for sscanf.
    const ssize_t read = ::read(file, figures, sizeof figures - 1);
    ::close(file);
    unsigned long long running = 0;
    unsigned long long waiting = 0;
    if (read <= 0 || std::sscanf(figures, "%llu %llu", &running, &waiting) != 2) {
        return 0;
    }
    return double(waiting) / 1e6;
}

} // namespace

double threadReadyMilliseconds()
{
    return readyMillisecondsIn("/proc/thread-self/schedstat");
}

double othersLongestReadySince(std::unordered_map<int, double>& record)
{
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) {
        return 0;
    }
    const int self = int(::gettid());
    double longest = 0;
    std::unordered_map<int, double> seen;
    seen.reserve(record.size() + 8);
    char path[64];
    while (const dirent* entry = ::readdir(tasks)) {
        const int id = std::atoi(entry->d_name);
        if (id <= 0 || id == self) {
            continue;
        }
        std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", id);
        const double ready = readyMillisecondsIn(path);
        const auto before = record.find(id);
        // A thread that went from 4 to 6.5 ms gives 2.5. One that ended after it was listed reads
        // as zero, and its negative difference loses to `longest`.
        longest = std::max(longest, ready - (before == record.end() ? 0.0 : before->second));
        seen.emplace(id, ready);
    }
    ::closedir(tasks);
    // Replacing the record drops the threads that have ended, so it does not grow with every
    // thread ever seen.
    record = std::move(seen);
    return longest;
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
            // The connections outlive a measurement, so turns outside start() and stop() are kept
            // out here.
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
    m_longestAsleep = 0;
    m_kept.clear();
    m_lastReady = threadReadyMilliseconds();
    // Only the effect on the record matters: without it the first tick would charge the other
    // threads' waiting from before the measurement to its turn.
    othersLongestReadySince(m_othersReady);
    m_wall.start();
    m_lastWall = 0;
    m_lastProcessor = threadProcessorMilliseconds();
    m_lastCounted = m_count ? m_count() : 0;
    m_timer.start();
}

double MainThreadHolds::stop()
{
    // Closes the turn still under way, whose work would otherwise be missing from the result.
    tick();
    m_timer.stop();
    return m_longestProcessor;
}

void MainThreadHolds::tick()
{
    const double wall = double(m_wall.nsecsElapsed()) / 1e6;
    const double processor = threadProcessorMilliseconds();
    const double ready = threadReadyMilliseconds();
    // A turn of 10 ms with 3 ms on the processor, 1 ms ready and 2 ms of another thread's
    // readiness counts as 4 ms asleep.
    const double othersReady = othersLongestReadySince(m_othersReady);
    // The loop's own wait for events lasts until the next tick of the 1 ms timer at most.
    m_longestAsleep = std::max(m_longestAsleep, (wall - m_lastWall) - (processor - m_lastProcessor) -
                                                    (ready - m_lastReady) - othersReady);
    m_lastReady = ready;
    const long counted = m_count ? m_count() : 0;
    // The default mark of -1 keeps no turns; a mark of 0 keeps each one that used processor time.
    if (m_keepOver >= 0 && processor - m_lastProcessor > m_keepOver) {
        m_kept.push_back({wall, processor - m_lastProcessor, wall - m_lastWall});
    }
    m_longestWall = std::max(m_longestWall, wall - m_lastWall);
    m_longestProcessor = std::max(m_longestProcessor, processor - m_lastProcessor);
    m_mostCounted = std::max(m_mostCounted, counted - m_lastCounted);
    m_lastWall = wall;
    m_lastProcessor = processor;
    m_lastCounted = counted;
}

} // namespace TestSupport
