#pragma once

#include <QElapsedTimer>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <chrono>

namespace Platform {

// A pass of the main thread over many objects (a library's thousands of episodes), made in short
// steps: between two objects the pass asks whether its step is `due()` and, when it is, awaits
// `pause()`, which lets the event loop take its turn (the window's events) and begins the next
// step. The pass holds ids, not objects, across the pause.
class ShortSteps {
public:
    explicit ShortSteps(std::chrono::milliseconds step = std::chrono::milliseconds(4)) : m_step(step.count())
    {
        m_clock.start();
    }

    bool due() const { return m_clock.elapsed() >= m_step; }

    QCoro::Task<> pause()
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        m_clock.start();
    }

    // Begins a new step without a pause, after the pass awaited something else.
    void begin() { m_clock.start(); }

private:
    qint64 m_step;
    QElapsedTimer m_clock;
};

} // namespace Platform
