/*
 * Limits how many coroutines run at once and lets others await the end of them all, with plain
 * counters and no locks, so it belongs on one thread. start() counts a task and launches run(),
 * which takes a slot, awaits the work, gives the slot back and reports to finishOne(). When the
 * count reaches zero, the coroutines parked in wait() are resumed through the event loop.
 */
#include "Platform/Async/TaskGroup.h"

#include <QCoreApplication>
#include <QTimer>

namespace Platform {

namespace {
// Resume from the event loop rather than from inside release(), so a long chain of
// waiters never grows the stack.
void resumeLater(std::coroutine_handle<> handle)
{
    QTimer::singleShot(0, QCoreApplication::instance(), [handle] { handle.resume(); });
}
} // namespace

// A limit of zero or less becomes 1, since without a slot every acquirer would wait forever.
AsyncSemaphore::AsyncSemaphore(int limit) : m_available(limit > 0 ? limit : 1) {}

bool AsyncSemaphore::Acquire::await_ready() const noexcept
{
    if (semaphore->m_available > 0 && semaphore->m_waiters.empty()) {
        --semaphore->m_available;
        return true;
    }
    return false;
}

void AsyncSemaphore::Acquire::await_suspend(std::coroutine_handle<> handle)
{
    semaphore->m_waiters.push_back(handle);
}

void AsyncSemaphore::release()
{
    if (!m_waiters.empty()) {
        // The slot passes straight to the next waiter.
        auto next = m_waiters.front();
        m_waiters.pop_front();
        resumeLater(next);
        // m_available is not raised here: the resumed waiter does not run await_ready() again, so
        // nothing would take the count back down.
        return;
    }
    ++m_available;
}

TaskGroup::TaskGroup(int limit) : m_slots(limit) {}

TaskGroup::~TaskGroup() = default;

void TaskGroup::start(std::function<QCoro::Task<>()> work)
{
    // Counted before run() begins, so a task still queued for a slot counts too.
    ++m_pending;
    run(std::move(work));
}

QCoro::Task<> TaskGroup::run(std::function<QCoro::Task<>()> work)
{
    co_await m_slots.acquire();
    try {
        co_await work();
    } catch (...) {
        if (!m_firstError) {
            m_firstError = std::current_exception();
        }
    }
    m_slots.release();
    finishOne();
}

void TaskGroup::finishOne()
{
    if (--m_pending == 0) {
        auto waiters = std::move(m_waiters);
        m_waiters.clear();
        for (auto handle : waiters) {
            resumeLater(handle);
        }
    }
}

namespace {
struct GroupIdle {
    int* pending;
    std::deque<std::coroutine_handle<>>* waiters;
    bool await_ready() const noexcept { return *pending == 0; }
    void await_suspend(std::coroutine_handle<> handle) { waiters->push_back(handle); }
    void await_resume() const noexcept {}
};
} // namespace

QCoro::Task<> TaskGroup::wait()
{
    co_await GroupIdle{&m_pending, &m_waiters};
    if (m_firstError) {
        auto error = m_firstError;
        // Cleared before the throw, so one wait() reports the failure and a later one does not
        // repeat it.
        m_firstError = nullptr;
        std::rethrow_exception(error);
    }
}

} // namespace Platform
