/*
 * Runs a coroutine that has no awaiting caller and turns its exceptions into log entries.
 */
#include "Platform/Async/Detached.h"

#include "Platform/Error.h"
#include "Platform/Log.h"

namespace Platform {

namespace {
QCoro::Task<> runLogged(std::function<QCoro::Task<>()> work, QString operation, QString subject)
{
    try {
        // The callable is a by-value parameter, so it lives in this coroutine's frame and a
        // lambda's captures stay valid across the suspensions of its task.
        co_await work();
    } catch (const Error& error) {
        if (!error.isCancellation()) {
            logFailure(operation, subject, error.message());
        }
    } catch (const std::exception& error) {
        logFailure(operation, subject, QString::fromUtf8(error.what()));
    }
}
} // namespace

void startDetached(std::function<QCoro::Task<>()> work, QString operation, QString subject)
{
    // Tasks start eagerly and keep running after their handle is dropped.
    runLogged(std::move(work), std::move(operation), std::move(subject));
}

} // namespace Platform
