#include "ReceiveBufferPool.h"

#include <algorithm>

namespace pavlune {

ReceiveBufferPool::Block ReceiveBufferPool::take(std::size_t minimum, std::size_t maximum) {
    maximum = std::max(minimum, maximum);
    {
        const std::lock_guard guard(lock_);
        // The smallest that fits, so that a large buffer is not spent on a small need.
        auto best = kept_.end();
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (it->capacity < minimum || it->capacity > maximum) continue;
            if (best == kept_.end() || it->capacity < best->capacity) best = it;
        }
        if (best != kept_.end()) {
            Block block = std::move(*best);
            *best = std::move(kept_.back());
            kept_.pop_back();
            keptBytes_ -= block.capacity;
            return block;
        }
    }
    return Block{std::unique_ptr<std::uint8_t[]>(new std::uint8_t[minimum]), minimum};
}

void ReceiveBufferPool::give(Block block) noexcept {
    if (!block.bytes || block.capacity < smallestKept_) return;
    const std::lock_guard guard(lock_);
    if (block.capacity > keptLimit_ - std::min(keptLimit_, keptBytes_)) return;  // freed on leaving
    try {
        kept_.push_back(std::move(block));
        keptBytes_ += kept_.back().capacity;
    } catch (...) {
        // No room in the list: the buffer is freed instead.
    }
}

void ReceiveBufferPool::clear() noexcept {
    std::vector<Block> freed;
    {
        const std::lock_guard guard(lock_);
        freed.swap(kept_);
        keptBytes_ = 0;
    }
}

std::size_t ReceiveBufferPool::keptBytes() const {
    const std::lock_guard guard(lock_);
    return keptBytes_;
}

}  // namespace pavlune
