#include "print/DocumentIDAllocator.h"

#include <algorithm>

namespace pavlune {

DocumentIDAllocator& DocumentIDAllocator::shared() {
    static DocumentIDAllocator instance;
    return instance;
}

std::int64_t DocumentIDAllocator::next(std::chrono::system_clock::time_point now) {
    const auto millis =
        std::chrono::floor<std::chrono::milliseconds>(now.time_since_epoch()).count();
    std::lock_guard guard(lock_);
    last_ = std::max<std::int64_t>(millis, last_ + 1);
    return last_;
}

}  // namespace pavlune
