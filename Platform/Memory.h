#pragma once

#include <functional>

namespace Platform {

// glibc's allocator keeps what is freed in its arenas for later use, and after a large block is
// freed raises the size from which blocks get their own mapping, so decoded media of the thread
// pool's work stayed resident once freed. This keeps large blocks in their own mappings, which
// go back to the system when freed; what smaller blocks leave behind goes back at the end of a
// batch (releaseFreedMemory). The arenas stay one per thread, as glibc gives them: an arena
// shared with the thread pool would have the main thread wait for its lock whenever a worker
// that allocates heavily (building a large document, say) is interrupted while holding it. Call
// before the first thread starts.
void limitAllocatorArenas();

// Lets go of what is kept for reuse (see addMemoryReleaser), then returns the memory the
// allocator holds freed to the system. Costs a walk over the heap: for the end of a batch of
// work, not for every allocation.
void releaseFreedMemory();

// Has releaseFreedMemory() run on the thread pool once no further call has come for a few
// seconds, so a batch of work ends with one release rather than one per item, what a batch
// reuses is kept while it runs, and the thread that asked goes on at once. The memory goes back
// to the system when the main thread's loop next waits for events (a second later at most), so
// the walk over its heap does not fall in the window's work. Main thread only; no timer runs
// otherwise.
void releaseFreedMemorySoon();
// How many of the releases releaseFreedMemorySoon() started have finished.
int finishedMemoryReleases();

// Adds work that each release runs first, to drop what a component keeps only for speed (a
// loaded model, say). It may run on any thread while the component works on others.
void addMemoryReleaser(std::function<void()> release);

} // namespace Platform
