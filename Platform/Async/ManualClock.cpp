/*
 * Simulates time for coroutines: sleep() parks a coroutine in m_sleepers with its deadline, and
 * advance() moves m_now and resumes those that are due. A cancel instead queues wake(), which
 * resumes one sleeper by id. Both take the entry out before resuming, so a handle is resumed once.
 */
#include "Platform/Async/ManualClock.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

namespace Platform {

struct ManualClock::Wait {
    ManualClock* clock;
    QDateTime deadline;
    int id;
    // A zero or negative duration is already due, so the coroutine goes on without being parked.
    bool await_ready() const noexcept { return deadline <= clock->m_now; }
    void await_suspend(std::coroutine_handle<> handle) { clock->m_sleepers.push_back(Sleeper{deadline, handle, id}); }
    void await_resume() const noexcept {}
};

bool ManualClock::wake(int id)
{
    const auto it = std::find_if(m_sleepers.begin(), m_sleepers.end(), [id](const Sleeper& s) { return s.id == id; });
    if (it == m_sleepers.end()) {
        return false;
    }
    const auto handle = it->handle;
    // Erased first, because the resumed coroutine may sleep again and grow m_sleepers, which would
    // invalidate the iterator.
    m_sleepers.erase(it);
    handle.resume();
    return true;
}

ManualClock::ManualClock(QDateTime start) : m_now(std::move(start)) {}

QCoro::Task<> ManualClock::sleep(std::chrono::milliseconds duration, CancellationToken token)
{
    token.throwIfCancelled();
    const int id = m_nextId++;
    // A cancel wakes the sleeper on the clock's thread, as the system clock does.
    QPointer<QObject> context(&m_wakeContext);
    const int handlerId = token.onCancel([this, id, context] {
        QMetaObject::invokeMethod(context.data(), [this, id] { wake(id); }, Qt::QueuedConnection);
    });
    co_await Wait{this, m_now.addMSecs(duration.count()), id};
    token.removeHandler(handlerId);
    token.throwIfCancelled();
}

void ManualClock::advance(std::chrono::milliseconds duration)
{
    m_now = m_now.addMSecs(duration.count());
    std::stable_sort(m_sleepers.begin(), m_sleepers.end(),
                     [](const Sleeper& a, const Sleeper& b) { return a.deadline < b.deadline; });
    // Handles are copied out since resumed coroutines may add sleepers. A new sleep counts from
    // the moved m_now: a loop sleeping 10 s wakes once on an advance of 30 s, and its next
    // deadline is at 40 s.
    std::vector<std::coroutine_handle<>> due;
    auto firstLater = std::find_if(m_sleepers.begin(), m_sleepers.end(),
                                   [this](const Sleeper& sleeper) { return sleeper.deadline > m_now; });
    for (auto it = m_sleepers.begin(); it != firstLater; ++it) {
        due.push_back(it->handle);
    }
    m_sleepers.erase(m_sleepers.begin(), firstLater);
    for (auto handle : due) {
        handle.resume();
    }
}

std::optional<QDateTime> ManualClock::nextDeadline() const
{
    const auto earliest = std::min_element(m_sleepers.begin(), m_sleepers.end(),
                                           [](const Sleeper& a, const Sleeper& b) { return a.deadline < b.deadline; });
    if (earliest == m_sleepers.end()) {
        return std::nullopt;
    }
    return earliest->deadline;
}

void ManualClock::shiftWallClock(std::chrono::milliseconds offset)
{
    m_now = m_now.addMSecs(offset.count());
    // Deadlines move along with m_now, so a sleeper with 60 s left still has 60 s left after a
    // shift of an hour either way.
    for (Sleeper& sleeper : m_sleepers) {
        sleeper.deadline = sleeper.deadline.addMSecs(offset.count());
    }
}

} // namespace Platform
