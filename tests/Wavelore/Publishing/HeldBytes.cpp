/*
 * Measures how much memory a piece of work holds, by defining the program's own malloc family in
 * front of the C library's. The functions that allocate or free pass the request on and book the
 * block's size in thread-local counters, which change only while a measurement runs on that
 * thread. A measurement zeroes the counters, switches counting on around the work and reads them
 * afterwards. In a sanitized build the work still runs, but the results are 0.
 */
#include "HeldBytes.h"

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

// A sanitizer brings its own allocator, which this program must not stand in front of.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define WAVELORE_HELD_BYTES_UNCOUNTED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define WAVELORE_HELD_BYTES_UNCOUNTED 1
#endif
#endif

#ifndef WAVELORE_HELD_BYTES_UNCOUNTED

// The C library's own entry points, which every function below hands its work to: this program's
// allocation functions count, the C library's allocator allocates.
extern "C" {
void* __libc_malloc(size_t size);
void __libc_free(void* memory);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* memory, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
}

namespace {

// Plain thread-local values: reading them never allocates.
thread_local bool counting = false;
// Signed, because freeing a block obtained before the measurement takes it below zero.
thread_local std::ptrdiff_t held = 0;
thread_local std::ptrdiff_t peak = 0;

void gained(void* memory)
{
    if (counting && memory) {
        // The usable size, not the requested one: free gets only a pointer, and both sides must
        // book the same amount.
        held += static_cast<std::ptrdiff_t>(malloc_usable_size(memory));
        peak = std::max(peak, held);
    }
}

// Has to run before the block is released, while its size can still be read.
void losing(void* memory)
{
    if (counting && memory) {
        held -= static_cast<std::ptrdiff_t>(malloc_usable_size(memory));
    }
}

} // namespace

extern "C" {

void* malloc(size_t size)
{
    void* memory = __libc_malloc(size);
    gained(memory);
    return memory;
}

void free(void* memory)
{
    losing(memory);
    __libc_free(memory);
}

void* calloc(size_t count, size_t size)
{
    void* memory = __libc_calloc(count, size);
    gained(memory);
    return memory;
}

// Takes the old size off first, as the block may be gone afterwards. Growing from 100 to 200
// usable bytes books -100, then +200.
void* realloc(void* memory, size_t size)
{
    losing(memory);
    void* moved = __libc_realloc(memory, size);
    // A failed growth leaves the block as it was; a zero size frees it.
    gained(moved ? moved : (size == 0 ? nullptr : memory));
    return moved;
}

void* reallocarray(void* memory, size_t count, size_t size)
{
    size_t total = 0;
    // On overflow the old block stays valid and counted.
    if (__builtin_mul_overflow(count, size, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(memory, total);
}

void* memalign(size_t alignment, size_t size)
{
    void* memory = __libc_memalign(alignment, size);
    gained(memory);
    return memory;
}

void* aligned_alloc(size_t alignment, size_t size)
{
    return memalign(alignment, size);
}

int posix_memalign(void** result, size_t alignment, size_t size)
{
    // A power of two shares no bit with the number below it: 24 & 23 is 16, so 24 is refused.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) {
        return EINVAL;
    }
    void* memory = memalign(alignment, size);
    if (!memory && size != 0) {
        return ENOMEM;
    }
    *result = memory;
    return 0;
}

void* valloc(size_t size)
{
    void* memory = __libc_valloc(size);
    gained(memory);
    return memory;
}

void* pvalloc(size_t size)
{
    void* memory = __libc_pvalloc(size);
    gained(memory);
    return memory;
}

} // extern "C"

namespace WaveloreTests {

// Must not be nested: an inner call would reset the counters and stop the counting.
std::ptrdiff_t peakHeldBytesWhile(const std::function<void()>& work)
{
    held = 0;
    peak = 0;
    counting = true;
    work();
    counting = false;
    return peak;
}

std::ptrdiff_t heldBytesAfter(const std::function<void()>& work)
{
    peakHeldBytesWhile(work);
    return held;
}

bool heldBytesCounted()
{
    return true;
}

} // namespace WaveloreTests

#else

namespace WaveloreTests {

std::ptrdiff_t peakHeldBytesWhile(const std::function<void()>& work)
{
    work();
    return 0;
}

std::ptrdiff_t heldBytesAfter(const std::function<void()>& work)
{
    work();
    return 0;
}

bool heldBytesCounted()
{
    return false;
}

} // namespace WaveloreTests

#endif
