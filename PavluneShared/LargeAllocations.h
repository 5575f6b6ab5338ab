#pragma once

#include <cstddef>

namespace pavlune {

// Has the C library map every allocation of `threshold` bytes or more on its own, and give it
// back to the system when it is freed. In the daemon: the IPP server's request buffers (IPP parts of up to
// 4 MiB, receive buffers of documents) come and go with every flood of requests; taken from the
// heap, the memory they leave would stay with the daemon, since the C library raises its own
// threshold after the first such buffers are freed. Call once, at start.
void mapLargeAllocations(std::size_t threshold = 128 * 1024) noexcept;

// Gives the free memory of the C library's heaps back to the system, inside them too, not only at
// their tops: after a storm of connections, what their many small allocations leave scattered
// would otherwise stay with the process. Takes a few milliseconds with a large heap; off the
// threads that must answer at once.
void returnFreedMemory() noexcept;

// The application's threshold: above its thumbnails, below its page renders (13 MiB at 1640
// px), which its pool threads make and free page after page as the viewer scrolls; left to the
// heap, their memory would stay with the thread pools' arenas.
inline constexpr std::size_t applicationLargeAllocation = 1024 * 1024;

}  // namespace pavlune
