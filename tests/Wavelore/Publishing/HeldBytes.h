#pragma once

#include <cstddef>
#include <functional>

namespace WaveloreTests {

// The most bytes this thread held from the allocator at once while `work` ran, above what it held
// when the work began (blocks it freed that it had before count against that). What the
// allocator gives is counted at its usable size. Only where heldBytesCounted() is true: a
// sanitized build keeps its own allocator and counts nothing.
std::ptrdiff_t peakHeldBytesWhile(const std::function<void()>& work);
// The bytes this thread still holds once `work` is over that it did not hold before: what the
// work kept in memory.
std::ptrdiff_t heldBytesAfter(const std::function<void()>& work);
bool heldBytesCounted();

} // namespace WaveloreTests
