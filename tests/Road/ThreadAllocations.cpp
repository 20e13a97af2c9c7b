#include "ThreadAllocations.h"

#include <cstdlib>
#include <new>

// AddressSanitizer keeps its own operator new, which tells what new gave from what malloc gave:
// replacing it would make every delete a mismatch there, so a sanitized build counts nothing.
#if defined(__SANITIZE_ADDRESS__)
#define WAVELORE_ALLOCATIONS_UNCOUNTED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WAVELORE_ALLOCATIONS_UNCOUNTED 1
#endif
#endif

#ifndef WAVELORE_ALLOCATIONS_UNCOUNTED

namespace {

thread_local long allocations = 0;

} // namespace

// Every other form of new (arrays, no-throw) comes here too; deleting stays the library's, which
// frees what malloc gave.
void* operator new(std::size_t size)
{
    ++allocations;
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

namespace RoadFixture {

bool threadAllocationsCounted()
{
    return true;
}

long threadAllocations()
{
    return allocations;
}

} // namespace RoadFixture

#else

namespace RoadFixture {

bool threadAllocationsCounted()
{
    return false;
}

long threadAllocations()
{
    return 0;
}

} // namespace RoadFixture

#endif
