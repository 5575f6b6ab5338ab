#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace pavlune {

// Receive buffers given back by connections between requests, kept for the next request up to a
// fixed number of bytes in all. A buffer of a document's receives is larger than the C library's
// mapping threshold: taken new for every request it would be a fresh mapping, faulted in page by
// page and unmapped afterwards, which costs more than the receives themselves. Kept, it is
// memory already in place; the bound keeps what waits here small and fixed, and a connection
// that waits for a request still holds nothing. Any thread may call it.
class ReceiveBufferPool {
public:
    // Uninitialised bytes: every byte is received into before it is read.
    struct Block {
        std::unique_ptr<std::uint8_t[]> bytes;
        std::size_t capacity = 0;
    };

    // Buffers smaller than `smallestKept` are freed at once: the heap serves them well enough.
    explicit ReceiveBufferPool(std::size_t keptBytes, std::size_t smallestKept = 16 * 1024) noexcept
        : keptLimit_(keptBytes), smallestKept_(smallestKept) {}
    ReceiveBufferPool(const ReceiveBufferPool&) = delete;
    ReceiveBufferPool& operator=(const ReceiveBufferPool&) = delete;

    // A buffer of at least `minimum` and at most `maximum` bytes (at least `minimum` when the
    // two cross): a kept one where one fits, else a new one of `minimum` bytes.
    Block take(std::size_t minimum, std::size_t maximum);
    // Keeps the buffer while the bound allows, else frees it.
    void give(Block block) noexcept;
    // Frees every buffer kept (after a storm of connections, whose buffers filled it).
    void clear() noexcept;

    std::size_t keptBytes() const;

private:
    const std::size_t keptLimit_;
    const std::size_t smallestKept_;
    mutable std::mutex lock_;
    std::vector<Block> kept_;
    std::size_t keptBytes_ = 0;
};

}  // namespace pavlune
