#include "Platform/Memory.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <malloc.h>

#include <atomic>
#include <mutex>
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

// Freeing what components keep (a speech model of a hundred megabytes) and walking the heap
// take a long moment that grows with what there is to free, so they run on the thread pool,
// never on the thread that asked.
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
    QThreadPool::globalInstance()->start([] {
        for (;;) {
            releaseFreedMemory();
            ++releasesFinished;
            std::lock_guard lock(releaseMutex);
            if (!std::exchange(releaseWanted, false)) {
                releaseRunning = false;
                return;
            }
        }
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
    std::vector<std::function<void()>> work;
    {
        std::lock_guard lock(releasersMutex);
        work = releasers();
    }
    for (const std::function<void()>& release : work) {
        release();
    }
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
        return made;
    }();
    timer->start();
}

int finishedMemoryReleases()
{
    return releasesFinished.load();
}

} // namespace Platform
