#pragma once

#include "Platform/Async/CancellationToken.h"

#include <QDateTime>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace Platform {

// Time as the program's schedulers see it. Production code uses SystemClock; tests drive a
// manual clock so that waits of minutes take no time.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    // Completes after the duration, or throws Error::cancelled() once the token is cancelled.
    virtual QCoro::Task<> sleep(std::chrono::milliseconds duration, CancellationToken token = {}) = 0;

    // The process-wide clock (a SystemClock unless a test installed another).
    static Clock& shared();
    static void setShared(Clock* clock);
};

class SystemClock : public Clock {
public:
    QDateTime now() const override;
    QCoro::Task<> sleep(std::chrono::milliseconds duration, CancellationToken token = {}) override;
};

} // namespace Platform
