#pragma once

#include "Platform/Async/Clock.h"

#include <QObject>

#include <coroutine>
#include <optional>
#include <vector>

namespace Platform {

// A clock that only moves when told to, so schedulers that wait minutes can be tested in
// milliseconds. Sleepers wake, in deadline order, when advance() passes their deadline.
class ManualClock : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));

    QDateTime now() const override { return m_now; }
    QCoro::Task<> sleep(std::chrono::milliseconds duration, CancellationToken token = {}) override;

    // Moves time forward and resumes every sleeper whose deadline has come.
    void advance(std::chrono::milliseconds duration);
    // Moves time forward without resuming anyone, as a suspended machine's timers stand still
    // while its wall clock goes on.
    void suspendFor(std::chrono::milliseconds duration) { m_now = m_now.addMSecs(duration.count()); }
    // Sets the wall clock forward or back, as a user or a time server does: sleepers still
    // wake after the time they asked to wait, and none is resumed now.
    void shiftWallClock(std::chrono::milliseconds offset);
    int sleeperCount() const { return int(m_sleepers.size()); }
    // The earliest deadline of a sleeper; none while nobody sleeps.
    std::optional<QDateTime> nextDeadline() const;

private:
    struct Sleeper {
        QDateTime deadline;
        std::coroutine_handle<> handle;
        int id;
    };
    // Resumes one sleeper early (a cancelled one); false when it already woke.
    bool wake(int id);
    struct Wait;

    QDateTime m_now;
    int m_nextId = 1;
    std::vector<Sleeper> m_sleepers;
    // Receives the queued wake-ups of cancelled sleepers, so none reaches a clock that is gone.
    QObject m_wakeContext;
};

} // namespace Platform
