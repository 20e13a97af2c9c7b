#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace Platform {

// Starts a task that nobody awaits. A failure is logged as
// "Wavelore <operation> failed for <subject>: <error>" instead of being lost; a cancellation
// is not a failure and is not logged.
void startDetached(std::function<QCoro::Task<>()> work, QString operation, QString subject);

} // namespace Platform
