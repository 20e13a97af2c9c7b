// The roads run the program with the allocator as its main() sets it up before any thread
// starts: a few arenas that the main thread shares with the thread pool, and large blocks in
// mappings of their own. What the pool does to an arena (a long hold of its lock, say) reaches
// the window here as it does in the program.
#include "Platform/Memory.h"

namespace {

const bool allocatorAsInTheProgram = [] {
    Platform::limitAllocatorArenas();
    return true;
}();

} // namespace
