#include "LargeAllocations.h"

#include <climits>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace pavlune {

void mapLargeAllocations(std::size_t threshold) noexcept {
#if defined(__GLIBC__)
    // A fixed threshold also turns off the C library's own raising of it.
    mallopt(M_MMAP_THRESHOLD, threshold > INT_MAX ? INT_MAX : static_cast<int>(threshold));
#else
    (void)threshold;
#endif
}

void returnFreedMemory() noexcept {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace pavlune
