/*
 * Implements a flag whose copies share one mutex-guarded state. cancel() sets it and runs the
 * handlers that onCancel() stored, which is how a sleeping clock gets woken early.
 */
#include "Platform/Async/CancellationToken.h"

#include "Platform/Error.h"

#include <algorithm>

namespace Platform {

CancellationToken::CancellationToken() : m_state(std::make_shared<State>()) {}

void CancellationToken::cancel()
{
    std::vector<std::pair<int, Handler>> handlers;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->cancelled) {
            return;
        }
        m_state->cancelled = true;
        // Taking the list out under the lock lets the handlers run after its release, so one may
        // call removeHandler() without deadlock.
        handlers.swap(m_state->handlers);
    }
    for (auto& [id, handler] : handlers) {
        handler();
    }
}

bool CancellationToken::isCancelled() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->cancelled;
}

void CancellationToken::throwIfCancelled() const
{
    if (isCancelled()) {
        throw Error::cancelled();
    }
}

int CancellationToken::onCancel(Handler handler)
{
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->cancelled) {
            const int id = m_state->nextId++;
            m_state->handlers.emplace_back(id, std::move(handler));
            return id;
        }
    }
    // Already cancelled: the handler runs on the caller's thread, unlocked. Stored ids start at 1,
    // so removeHandler(0) removes nothing.
    handler();
    return 0;
}

void CancellationToken::removeHandler(int id)
{
    std::lock_guard lock(m_state->mutex);
    auto& handlers = m_state->handlers;
    handlers.erase(std::remove_if(handlers.begin(), handlers.end(), [id](const auto& entry) { return entry.first == id; }),
                   handlers.end());
}

} // namespace Platform
