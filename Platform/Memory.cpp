#include "Platform/Memory.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace Platform {

namespace {

// Blocks from this size up get their own mapping. glibc's default starts at 128 KiB but grows
// to 32 MiB as large blocks are freed, after which decoded media stays in the arenas.
constexpr int kMappedBlockBytes = 1024 * 1024;
constexpr int kQuietMs = 5000;

std::mutex releasersMutex;
std::vector<std::function<void()>>& releasers()
{
    static std::vector<std::function<void()>> all;
    return all;
}

// The release that a batch's end asks for; one runs at a time, and one asked for while it runs
// follows it.
std::mutex releaseMutex;
bool releaseRunning = false;
bool releaseWanted = false;
std::atomic<int> releasesFinished{0};

// Set once what components keep is let go of, until the heap's hand-back starts.
std::atomic<bool> handBackWanted{false};
// How long the hand-back waits for the main thread to wait for events before it starts anyway:
// a thread that never waits (a loop that only polls) would put it off for good.
constexpr int kHandBackLatestMs = 1000;
QTimer* handBackTimer = nullptr;

void runReleasers()
{
    std::vector<std::function<void()>> work;
    {
        std::lock_guard lock(releasersMutex);
        work = releasers();
    }
    for (const std::function<void()>& release : work) {
        release();
    }
}

void startHandBack(bool late);

// Freeing what components keep (a speech model of a hundred megabytes) takes a long moment that
// grows with what there is to free, so it runs on the thread pool, never on the thread that
// asked. Handing the heap back to the system is left to a moment the main thread waits for
// events (see startHandBack).
void releaseOnThePoolNow()
{
    runReleasers();
    handBackWanted = true;
    // Wakes the main thread, which waits for events again right after.
    QMetaObject::invokeMethod(
        handBackTimer, [] { handBackTimer->start(); }, Qt::QueuedConnection);
}

void releaseOnThePool()
{
    {
        std::lock_guard lock(releaseMutex);
        if (releaseRunning) {
            releaseWanted = true;
            return;
        }
        releaseRunning = true;
    }
    QThreadPool::globalInstance()->start(&releaseOnThePoolNow);
}

// The main thread's id, for reading its state.
pid_t mainThreadId = 0;

// Whether the main thread sleeps at this moment (in its wait for events, or any other wait),
// read without the allocator. Where the system says nothing, it is taken to sleep.
bool mainThreadSleeps()
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", int(mainThreadId));
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return true;
    }
    char text[1024];
    const ssize_t length = ::read(file, text, sizeof text - 1);
    ::close(file);
    if (length <= 0) {
        return true;
    }
    text[length] = '\0';
    // The state follows the name, which is in parentheses and may hold any character.
    const char* nameEnd = std::strrchr(text, ')');
    return !nameEnd || nameEnd[1] != ' ' || nameEnd[2] != 'R';
}

// The heap's hand-back walks every arena of the allocator, the main thread's first, and holds
// each arena's lock while it returns that arena's free pages: a few milliseconds for the main
// thread's, longer on a busy machine, where the walking thread waits for a processor with the
// lock held. A turn of the main thread that allocates meanwhile sleeps until the walk is past
// its arena. The walk cannot leave that arena out, and the main thread cannot take the walk on
// itself (the other arenas hold hundreds of megabytes after large work, a long hold), so it
// starts when the main thread has no work: its loop is about to wait for events (which some
// event loops say also when events are ready), and the thread is seen asleep. It runs on the
// pool, on a thread that was waiting, so the first arena's part is over before that thread is
// likely to be interrupted. `late`: the main thread has not been seen asleep for a while (a
// loop that only polls), and the hand-back starts anyway.
void startHandBack(bool late)
{
    if (!handBackWanted.exchange(false)) {
        return;
    }
    QThreadPool::globalInstance()->start([late] {
        // The loop goes to sleep a moment after it says it will.
        bool asleep = late;
        for (int look = 0; look < 20 && !asleep; ++look) {
            asleep = mainThreadSleeps();
            if (!asleep) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
        if (!asleep) {
            // The loop had work after all: its next wait starts the hand-back, or the latest
            // moment does, which is set again should it have passed meanwhile.
            handBackWanted = true;
            QMetaObject::invokeMethod(
                handBackTimer,
                [] {
                    if (!handBackTimer->isActive()) {
                        handBackTimer->start();
                    }
                },
                Qt::QueuedConnection);
            return;
        }
        malloc_trim(0);
        ++releasesFinished;
        {
            std::lock_guard lock(releaseMutex);
            if (!std::exchange(releaseWanted, false)) {
                releaseRunning = false;
                return;
            }
        }
        releaseOnThePoolNow();
    });
}

} // namespace

void limitAllocatorArenas()
{
    // Setting the threshold also keeps glibc from raising it. The number of arenas is left to
    // glibc (eight per core): a cap shares arenas round-robin, the main thread's among them.
    mallopt(M_MMAP_THRESHOLD, kMappedBlockBytes);
}

void releaseFreedMemory()
{
    runReleasers();
    malloc_trim(0);
}

void addMemoryReleaser(std::function<void()> release)
{
    std::lock_guard lock(releasersMutex);
    releasers().push_back(std::move(release));
}

void releaseFreedMemorySoon()
{
    // The timer lives on the main thread; elsewhere, and without an event loop, nothing is due.
    if (!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread()) {
        return;
    }
    static QTimer* timer = [] {
        auto* made = new QTimer;
        made->setSingleShot(true);
        made->setInterval(kQuietMs);
        QObject::connect(made, &QTimer::timeout, made, &releaseOnThePool);
        handBackTimer = new QTimer;
        handBackTimer->setSingleShot(true);
        handBackTimer->setInterval(kHandBackLatestMs);
        QObject::connect(handBackTimer, &QTimer::timeout, handBackTimer, [] { startHandBack(true); });
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, handBackTimer,
                         [] { startHandBack(false); });
        mainThreadId = ::gettid();
        return made;
    }();
    timer->start();
}

int finishedMemoryReleases()
{
    return releasesFinished.load();
}

} // namespace Platform
