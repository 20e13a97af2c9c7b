#pragma once

#include <QElapsedTimer>
#include <QTimer>

namespace TestSupport {

// The longest time the main thread spends on one turn of its event loop while the probe runs:
// a 1 ms timer ticks whenever the loop is free, and the processor time the thread spent between
// two ticks is a hold. Processor time, not the wall clock's: on a busy machine the wall clock
// counts the other processes too, the thread's own time does not.
class MainThreadHolds {
public:
    MainThreadHolds();
    // Starts a measurement, forgetting the last.
    void start();
    // Ends the measurement; the longest hold since start(), in milliseconds.
    double stop();

private:
    void tick();
    QTimer m_timer;
    double m_last = 0;
    double m_longest = 0;
};

// This thread's processor time, and the whole process's, in milliseconds.
double threadProcessorMilliseconds();
double processProcessorMilliseconds();

} // namespace TestSupport
