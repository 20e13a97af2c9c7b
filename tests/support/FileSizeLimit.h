#pragma once

#include <csignal>

#include <sys/resource.h>

namespace TestSupport {

// Holds a file size limit for this process (and the programs it starts meanwhile) while it
// lives: a write that crosses it is cut short with "File too large", the way a disk that fills
// up midway cuts it, and the next one fails. Stands in for a full disk, also for root, whom a
// read-only folder does not stop.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        // A write past the limit fails instead of ending the process.
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_previous;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { lift(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // Ends the limit before the holder goes.
    void lift()
    {
        if (m_lifted) {
            return;
        }
        m_lifted = true;
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = nullptr;
    bool m_lifted = false;
};

} // namespace TestSupport
