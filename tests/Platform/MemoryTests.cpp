#include "Platform/Memory.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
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
// lock, or any other sleep. A loop that only allocates and frees never sleeps otherwise.
long ownWaits()
{
    QFile status(QStringLiteral("/proc/thread-self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("voluntary_ctxt_switches:")) {
            return line.mid(24).trimmed().toLong();
        }
    }
    return -1;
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
