// The roads run the program with the allocator as its main() sets it up before any thread
// starts (large blocks in mappings of their own, arenas as the allocator gives them). What the
// pool does to the allocator (a long hold of an arena's lock while it hands memory back, say)
// reaches the window here as it does in the program.
#include "Platform/Memory.h"

namespace {

const bool allocatorAsInTheProgram = [] {
    Platform::limitAllocatorArenas();
    return true;
}();

} // namespace
