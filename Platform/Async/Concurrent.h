#pragma once

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

class QThreadPool;

namespace Platform {

// The thread pool all of the program's background work runs on. It is not Qt's global pool:
// Qt's painting hands large fills to the global pool and waits for them, so work of ours that
// held every thread there (imports of many files, transcriptions) would hold the window until a
// thread came free.
QThreadPool& workPool();

// Runs blocking or CPU-heavy work on workPool() and lets a coroutine await its result. Any
// exception thrown by the work is rethrown, unchanged, at the co_await.
namespace detail {
// Runs fn and keeps either its value or its exception; never throws itself, so nothing is
// lost inside the thread pool.
template<typename Result>
struct Outcome {
    std::optional<Result> value;
    std::exception_ptr error;
};
template<>
struct Outcome<void> {
    std::exception_ptr error;
};

template<typename Fn>
auto capture(Fn& fn) -> Outcome<std::invoke_result_t<Fn>>
{
    using Result = std::invoke_result_t<Fn>;
    Outcome<Result> outcome;
    try {
        if constexpr (std::is_void_v<Result>) {
            fn();
        } else {
            outcome.value.emplace(fn());
        }
    } catch (...) {
        outcome.error = std::current_exception();
    }
    return outcome;
}
} // namespace detail

template<typename Fn>
auto runInBackground(Fn fn) -> QCoro::Task<std::invoke_result_t<Fn>>
{
    using Result = std::invoke_result_t<Fn>;
    QFuture<detail::Outcome<Result>> future =
        QtConcurrent::run(&workPool(), [fn = std::move(fn)]() mutable { return detail::capture(fn); });
    detail::Outcome<Result> outcome = co_await future;
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
    if constexpr (!std::is_void_v<Result>) {
        co_return std::move(*outcome.value);
    }
}

} // namespace Platform
