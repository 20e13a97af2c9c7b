#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <deque>
#include <exception>
#include <functional>

namespace Platform {

// At most `limit` holders at a time; further acquirers wait in arrival order.
// Used on one thread (the thread whose event loop resumes the waiters).
class AsyncSemaphore {
public:
    explicit AsyncSemaphore(int limit);

    struct Acquire {
        AsyncSemaphore* semaphore;
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> handle);
        void await_resume() const noexcept {}
    };
    // co_await acquire(); ... release();
    Acquire acquire() { return Acquire{this}; }
    void release();
    int available() const { return m_available; }

private:
    int m_available;
    std::deque<std::coroutine_handle<>> m_waiters;
};

// Runs tasks with at most `limit` at a time and waits for all of them. The first failure is
// kept and rethrown by wait(); the other tasks still run to completion.
class TaskGroup {
public:
    explicit TaskGroup(int limit);
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    void start(std::function<QCoro::Task<>()> work);
    // Completes when every started task has finished; rethrows the first failure.
    QCoro::Task<> wait();
    int running() const { return m_pending; }

private:
    QCoro::Task<> run(std::function<QCoro::Task<>()> work);
    void finishOne();

    AsyncSemaphore m_slots;
    int m_pending = 0;
    std::exception_ptr m_firstError;
    std::deque<std::coroutine_handle<>> m_waiters;
};

} // namespace Platform
