#include "Platform/Memory.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>

#include <gtest/gtest.h>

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
