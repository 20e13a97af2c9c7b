#pragma once

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <functional>

namespace TestSupport {

// The longest the main thread stays away from its event loop while work goes on: the probe ticks
// at every turn of the loop (and a 1 ms timer makes the loop turn), and between two ticks it
// counts the wall clock and the processor time the thread spent. The processor time is what the
// program's own work holds the window for; a busy machine stretches the wall clock's count (the
// thread waits for a core), not that one, so tests judge by it. A count of the test's own
// (allocations, say) can be followed the same way.
class HoldProbe {
public:
    explicit HoldProbe(std::function<long()> count = {}) : m_count(std::move(count))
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

    void start()
    {
        m_longestWall = m_longestProcessor = 0;
        m_mostCounted = 0;
        m_wall.start();
        m_lastWall = 0;
        m_lastProcessor = processorMilliseconds();
        m_lastCounted = m_count ? m_count() : 0;
        m_timer.start();
    }
    void stop()
    {
        tick();
        m_timer.stop();
    }

    // The longest stretch between two turns, in milliseconds of the thread's processor time.
    double longestProcessorMs() const { return m_longestProcessor; }
    // The same stretch on the wall clock.
    double longestWallMs() const { return m_longestWall; }
    // The most the count grew between two turns.
    long mostCounted() const { return m_mostCounted; }

    static double processorMilliseconds()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
    }

private:
    void tick()
    {
        const double wall = double(m_wall.nsecsElapsed()) / 1e6;
        const double processor = processorMilliseconds();
        const long counted = m_count ? m_count() : 0;
        m_longestWall = std::max(m_longestWall, wall - m_lastWall);
        m_longestProcessor = std::max(m_longestProcessor, processor - m_lastProcessor);
        m_mostCounted = std::max(m_mostCounted, counted - m_lastCounted);
        m_lastWall = wall;
        m_lastProcessor = processor;
        m_lastCounted = counted;
    }

    std::function<long()> m_count;
    QTimer m_timer;
    QElapsedTimer m_wall;
    double m_lastWall = 0;
    double m_lastProcessor = 0;
    double m_longestWall = 0;
    double m_longestProcessor = 0;
    long m_lastCounted = 0;
    long m_mostCounted = 0;
};

} // namespace TestSupport
