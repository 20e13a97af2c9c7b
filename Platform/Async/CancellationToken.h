#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Platform {

// A shared cancellation flag. Copies share one state: whoever holds a copy can cancel, and
// every holder sees it. Handlers registered with onCancel run once, on the thread that
// cancels (or at once when the token is already cancelled).
class CancellationToken {
public:
    CancellationToken();

    void cancel();
    bool isCancelled() const;
    // Throws Platform::Error::cancelled() when cancelled.
    void throwIfCancelled() const;

    using Handler = std::function<void()>;
    // Returns an id for removeHandler.
    int onCancel(Handler handler);
    void removeHandler(int id);

private:
    struct State {
        mutable std::mutex mutex;
        bool cancelled = false;
        int nextId = 1;
        std::vector<std::pair<int, Handler>> handlers;
    };
    std::shared_ptr<State> m_state;
};

} // namespace Platform
