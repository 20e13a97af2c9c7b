#pragma once

namespace RoadFixture {

// How many allocations this thread has asked of operator new since it began (coroutine frames,
// objects, standard strings): the roads count what a turn of the event loop asks of the
// allocator, whose lock the thread pool holds often on a busy machine. A sanitized build counts
// none (threadAllocationsCounted() is false there).
long threadAllocations();
bool threadAllocationsCounted();

} // namespace RoadFixture
