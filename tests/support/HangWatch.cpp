#include "support/HangWatch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <stdio.h>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace TestSupport {

QByteArray threadBacktraces()
{
    // Where the kernel lets only a process's ancestors trace it, this lets gdb (a child) in.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const std::string command = "gdb -p " + std::to_string(getpid()) + " -batch -nx -ex 'thread apply all bt' 2>&1";
    FILE* gdb = popen(command.c_str(), "r");
    if (!gdb) {
        return QByteArrayLiteral("(gdb could not be started)\n");
    }
    QByteArray shown;
    char buffer[4096];
    for (size_t read = 0; (read = fread(buffer, 1, sizeof buffer, gdb)) > 0;) {
        shown.append(buffer, qsizetype(read));
    }
    const int status = pclose(gdb);
    if (status != 0 && !shown.contains("Thread ")) {
        shown.append("(gdb showed no threads; is it installed?)\n");
    }
    return shown;
}

namespace {
// What the watching thread and the test listener share. Never freed: the thread outlives the
// listener, which the test framework deletes at exit.
struct Watched {
    std::mutex mutex;
    std::condition_variable changed;
    std::string test;
    unsigned long long started = 0;
};

// Watches one test at a time from a thread of its own, which keeps running when the test's
// threads are stuck.
void watch(Watched& watched, std::chrono::seconds deadline)
{
    std::unique_lock lock(watched.mutex);
    for (;;) {
        watched.changed.wait(lock, [&] { return !watched.test.empty(); });
        const unsigned long long started = watched.started;
        // Ends as soon as the test does; the deadline only decides when to give up on it.
        if (watched.changed.wait_for(lock, deadline,
                                     [&] { return watched.test.empty() || watched.started != started; })) {
            continue;
        }
        std::fprintf(stderr, "\n%s has not finished within %lld s; where each thread waits:\n", watched.test.c_str(),
                     static_cast<long long>(deadline.count()));
        std::fflush(stderr);
        const QByteArray backtraces = threadBacktraces();
        std::fwrite(backtraces.constData(), 1, size_t(backtraces.size()), stderr);
        std::fprintf(stderr, "\n%s hung; the test program stops here.\n", watched.test.c_str());
        std::fflush(stderr);
        // What the test printed so far, unless a stuck thread holds the stream.
        if (ftrylockfile(stdout) == 0) {
            fflush_unlocked(stdout);
            funlockfile(stdout);
        }
        // No core file: the report above says where it hung, and a core of every hung run
        // would fill the build machine's disk.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        std::abort();
    }
}

class HangListener final : public ::testing::EmptyTestEventListener {
public:
    explicit HangListener(Watched& watched) : m_watched(watched) {}

    void OnTestStart(const ::testing::TestInfo& test) override
    {
        const std::lock_guard lock(m_watched.mutex);
        m_watched.test = std::string(test.test_suite_name()) + '.' + test.name();
        ++m_watched.started;
        m_watched.changed.notify_all();
    }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        const std::lock_guard lock(m_watched.mutex);
        m_watched.test.clear();
        m_watched.changed.notify_all();
    }

private:
    Watched& m_watched;
};
} // namespace

void watchForHangs(std::chrono::seconds deadline)
{
    auto* watched = new Watched;
    std::thread([watched, deadline] { watch(*watched, deadline); }).detach();
    // The listener list owns the listener.
    ::testing::UnitTest::GetInstance()->listeners().Append(new HangListener(*watched));
}

} // namespace TestSupport
