#include "Platform/Memory.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toLongLong();
        }
    }
    return 0;
}

// Work as the thread pool does it: several threads allocate and fill buffers, keep a few small
// allocations past the buffers (as caches and queues do, which pins the heap above the freed
// buffers), and free the buffers.
std::vector<void*> workOnThreads(int threads, int buffers, size_t bufferBytes)
{
    std::vector<std::vector<void*>> kept(static_cast<size_t>(threads));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&kept, t, buffers, bufferBytes] {
            std::vector<void*> made;
            for (int i = 0; i < buffers; ++i) {
                void* buffer = std::malloc(bufferBytes);
                std::memset(buffer, 0x5a, bufferBytes);
                made.push_back(buffer);
                kept[size_t(t)].push_back(std::malloc(64));
            }
            for (void* buffer : made) {
                std::free(buffer);
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    std::vector<void*> all;
    for (const auto& some : kept) {
        all.insert(all.end(), some.begin(), some.end());
    }
    return all;
}

} // namespace

// Freed buffers of finished work are resident until the allocator hands them back; the release
// that follows a batch must do so, whichever thread freed them.
TEST(Memory, ReleaseAfterABatchReturnsBuffersFreedOnWorkerThreads)
{
    Platform::limitAllocatorArenas();
    const qint64 before = residentKiB();
    // 48 MiB in 192 KiB buffers: below the size that gets a mapping of its own.
    const std::vector<void*> kept = workOnThreads(4, 64, 192 * 1024);
    Platform::releaseFreedMemorySoon();
    QDeadlineTimer deadline(60000);
    while (residentKiB() - before > 16 * 1024 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_LT(residentKiB() - before, 16 * 1024);
    for (void* block : kept) {
        std::free(block);
    }
}

// Large blocks get their own mapping even after others were freed, so freeing one returns it
// at once, without a release.
TEST(Memory, LargeBlocksFreedOnWorkerThreadsLeaveNothingResident)
{
    Platform::limitAllocatorArenas();
    // Freeing a large mapped block is what raises glibc's own threshold; do that first.
    void* first = std::malloc(8 * 1024 * 1024);
    std::memset(first, 1, 8 * 1024 * 1024);
    std::free(first);
    const qint64 before = residentKiB();
    const std::vector<void*> kept = workOnThreads(4, 8, 2 * 1024 * 1024);
    EXPECT_LT(residentKiB() - before, 16 * 1024);
    for (void* block : kept) {
        std::free(block);
    }
}

namespace {

// How many times the calling thread has given up its processor of its own accord: waits on a
// lock, or any other sleep. A loop that only allocates and frees never sleeps otherwise. Read
// without the allocator: a read that allocates would wait for an arena's lock before it counts,
// and hide the wait it is to count.
long ownWaits()
{
    const int file = ::open("/proc/thread-self/status", O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return -1;
    }
    char text[4096];
    const ssize_t length = ::read(file, text, sizeof text - 1);
    ::close(file);
    if (length <= 0) {
        return -1;
    }
    text[length] = '\0';
    const char* line = std::strstr(text, "voluntary_ctxt_switches:");
    return line ? std::atol(line + std::strlen("voluntary_ctxt_switches:")) : -1;
}

} // namespace

// Worker threads that allocate without pause (as building a feed document of long notes does)
// must never hold a lock that the main thread's allocations wait for: on a busy machine a
// worker interrupted while it holds the lock holds up the window for as long as it waits for
// a processor again.
TEST(Memory, MainThreadAllocatesWithoutWaitingForWorkerThreadsThatAllocate)
{
    Platform::limitAllocatorArenas();
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::vector<std::thread> workers;
    // Blocks above the sizes each thread keeps to itself, so every allocation goes to an arena.
    const auto churn = [](std::vector<void*>& blocks, size_t round, size_t sizes) {
        void*& block = blocks[round % blocks.size()];
        std::free(block);
        block = std::malloc(2048 + (round % sizes) * 512);
    };
    for (int t = 0; t < 8; ++t) {
        workers.emplace_back([&stop, &started, &churn] {
            std::vector<void*> blocks(64, nullptr);
            ++started;
            for (size_t round = 0; !stop.load(std::memory_order_relaxed); ++round) {
                churn(blocks, round, 7);
            }
            for (void* block : blocks) {
                std::free(block);
            }
        });
    }
    while (started.load() < 8) {
        std::this_thread::yield();
    }
    std::vector<void*> blocks(64, nullptr);
    // One round, so the blocks are there before the count starts.
    for (size_t round = 0; round < blocks.size(); ++round) {
        churn(blocks, round, 5);
    }
    const long before = ownWaits();
    for (size_t round = 0; round < 2'000'000; ++round) {
        churn(blocks, round, 5);
    }
    const long waited = ownWaits() - before;
    stop = true;
    for (std::thread& worker : workers) {
        worker.join();
    }
    for (void* block : blocks) {
        std::free(block);
    }
    ASSERT_GE(before, 0);
    // A shared arena makes the main thread wait dozens of times in these rounds (44 to 78 were
    // seen). On a busy machine a rare sleep has other causes: the address space's lock while a
    // worker's heap grows or shrinks, or memory reclaim. A few of those are no shared lock.
    EXPECT_LE(waited, 5) << "the main thread waited " << waited << " times while the workers allocated";
}

// The release hands back what the heap holds freed, the main thread's arena among it, whose lock
// the main thread takes at most of its allocations. Done beside the main thread's work, every
// allocation of a turn that falls in the walk waits for it, and on a busy machine for as long as
// the walking thread waits for a processor: the window's work must never sleep on it. Once the
// main thread waits for events, the memory goes back.
TEST(Memory, TheReleaseHandsBackTheHeapWithoutTheMainThreadsWorkWaitingForIt)
{
    Platform::limitAllocatorArenas();
    // Freed runs of the main thread's arena, each between two blocks still in use (which keep
    // them from merging, and are never written, so hold next to nothing), as a window's work on
    // long notes leaves them: 48 MiB for the release to hand back.
    constexpr size_t runBytes = 300 * 1024;
    std::vector<void*> pins{std::malloc(runBytes)};
    std::vector<void*> runs;
    for (int i = 0; i < 160; ++i) {
        runs.push_back(std::malloc(runBytes));
        std::memset(runs.back(), 0x5a, runBytes);
        pins.push_back(std::malloc(runBytes));
    }
    for (void* run : runs) {
        std::free(run);
    }
    const qint64 heldFreed = residentKiB();
    // The release's own work comes first: it tells when the release has begun, and waits until
    // the main thread has taken its count, so no wait of the hand-back falls before it.
    struct Release {
        std::atomic<bool> begun{false};
        std::atomic<bool> counted{false};
    };
    auto release = std::make_shared<Release>();
    Platform::addMemoryReleaser([release] {
        if (release->begun.exchange(true)) {
            return;
        }
        while (!release->counted.load()) {
            std::this_thread::yield();
        }
    });
    const int finished = Platform::finishedMemoryReleases();
    Platform::releaseFreedMemorySoon();
    while (!release->begun.load()) {
        QCoreApplication::processEvents();
    }
    const long before = ownWaits();
    release->counted = true;
    // A long turn of work that allocates (above the sizes each thread keeps to itself, so every
    // allocation goes to the arena), while the release goes on.
    std::vector<void*> blocks(64, nullptr);
    for (size_t round = 0; round < 4'000'000 && Platform::finishedMemoryReleases() == finished; ++round) {
        void*& block = blocks[round % blocks.size()];
        std::free(block);
        block = std::malloc(2048 + (round % 5) * 512);
    }
    const long waited = ownWaits() - before;
    for (void* block : blocks) {
        std::free(block);
    }
    ASSERT_GE(before, 0);
    EXPECT_EQ(waited, 0) << "the main thread's work slept " << waited << " times while the release ran";

    // Then the loop waits for events, and the release ends.
    QEventLoop idle;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &idle, [&] {
        if (Platform::finishedMemoryReleases() != finished) {
            idle.quit();
        }
    });
    look.start(20);
    idle.exec();
    EXPECT_LT(residentKiB(), heldFreed - 32 * 1024)
        << "the freed runs stayed resident: " << heldFreed << " KiB, then " << residentKiB();
    for (void* pin : pins) {
        std::free(pin);
    }
}
