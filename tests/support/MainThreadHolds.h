#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <functional>
#include <unordered_map>
#include <vector>

namespace TestSupport {

// The longest time the main thread spends on one turn of its event loop while the probe runs:
// the probe ticks at every turn of the loop (and a 1 ms timer makes the loop turn when nothing
// else does), and the processor time the thread spent between two ticks is a hold. Processor
// time, not the wall clock's: on a busy machine the wall clock counts the other processes too,
// the thread's own time does not. The wall clock's stretch is kept too, and a count of the
// caller's own (allocations, say) can be followed the same way. Apart, the time a turn spent
// asleep (on a lock another thread of the program holds, a file, a wait for the pool): its
// stretch on the wall clock less the thread's processor time and less the time it stood ready
// for a processor, which a busy machine lengthens and the program does not. A sleep on another
// thread of the program lasts as long as that thread's work and as long as that thread stood
// ready for a processor meanwhile, which a busy machine lengthens too: the longest such wait of
// any other thread of the process in the same turn is not counted as asleep either.
class MainThreadHolds {
public:
    explicit MainThreadHolds(std::function<long()> count = {});
    // Starts a measurement, forgetting the last.
    void start();
    // Ends the measurement; the longest hold since start(), in milliseconds.
    double stop();

    // The longest hold of the last measurement, in milliseconds of the thread's processor time.
    double longestProcessorMs() const { return m_longestProcessor; }
    // The longest stretch between two turns on the wall clock.
    double longestWallMs() const { return m_longestWall; }
    // The most the count grew between two turns.
    long mostCounted() const { return m_mostCounted; }
    // The longest time the thread spent asleep between two turns, in milliseconds: the loop's
    // own wait for events is a millisecond or two at most (the 1 ms timer ends it). Zero where
    // the system keeps no scheduling figures for the thread.
    double longestAsleepMs() const { return m_longestAsleep; }

    // One turn whose processor time passed the mark given to keepTurnsOver(): when it ended on
    // the wall clock since start(), its processor time and its stretch on the wall clock.
    struct Turn {
        double endedMs = 0;
        double processorMs = 0;
        double wallMs = 0;
    };
    // Keeps every turn of the next measurements that holds the thread longer than `processorMs`
    // (none by default), to tell when in a long stretch of work the holds fell.
    void keepTurnsOver(double processorMs) { m_keepOver = processorMs; }
    const std::vector<Turn>& keptTurns() const { return m_kept; }

private:
    void tick();
    std::function<long()> m_count;
    QTimer m_timer;
    QElapsedTimer m_wall;
    double m_lastWall = 0;
    double m_lastProcessor = 0;
    double m_longestWall = 0;
    double m_longestProcessor = 0;
    long m_lastCounted = 0;
    long m_mostCounted = 0;
    double m_lastReady = 0;
    double m_longestAsleep = 0;
    double m_keepOver = -1;
    std::vector<Turn> m_kept;
    // How long each other thread of the process has stood ready for a processor, by thread id.
    std::unordered_map<int, double> m_othersReady;
};

// This thread's processor time, and the whole process's, in milliseconds.
double threadProcessorMilliseconds();
// How long this thread has stood ready for a processor without one, in milliseconds (zero where
// the system keeps no scheduling figures).
double threadReadyMilliseconds();
// The longest time any other thread of this process has stood ready for a processor since the
// last call with the same record, in milliseconds; `record` keeps each thread's figure between
// calls (a thread new to it counts from its start).
double othersLongestReadySince(std::unordered_map<int, double>& record);
double processProcessorMilliseconds();

} // namespace TestSupport
