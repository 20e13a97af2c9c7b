#include "ThreadAllocations.h"

#include <cstdlib>
#include <new>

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

long threadAllocations()
{
    return allocations;
}

} // namespace RoadFixture
