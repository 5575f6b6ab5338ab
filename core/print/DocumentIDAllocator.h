#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace pavlune {

// Hands out document identifiers: milliseconds since 1970, strictly increasing within the process
// even when two come in one millisecond or the clock is set back. Not persisted.
class DocumentIDAllocator {
public:
    static DocumentIDAllocator& shared();

    DocumentIDAllocator() = default;
    DocumentIDAllocator(const DocumentIDAllocator&) = delete;
    DocumentIDAllocator& operator=(const DocumentIDAllocator&) = delete;

    std::int64_t next(std::chrono::system_clock::time_point now);

private:
    std::mutex lock_;
    std::int64_t last_ = 0;
};

}  // namespace pavlune
