#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "HTTPReadResult.h"
#include "ReceiveBufferPool.h"
#include "RequestHead.h"

namespace pavlune {

// The reading half of one HTTP connection: the bytes received from the peer and not yet consumed,
// whether the peer has finished sending, and the steps that consume them (request head, line,
// up to n bytes). It does no I/O itself, so any driver can feed it: the server's connection
// coroutine receives straight into receiveBuffer(), tests and fuzzers append() from memory in
// pieces of any size. Bytes are consumed only from the front; what one request did not consume
// (the start of a pipelined next request) stays for the next step.
//
// A driver repeats a step until it no longer asks for more:
//     for (;;) {
//         auto head = reader.readHead();
//         if (!head.needsMore()) { ...; break; }
//         auto space = reader.receiveBuffer();           // at most maxReceiveSize bytes
//         std::size_t n = co_await receive(space);       // 0 when the peer finished sending
//         n > 0 ? reader.commitReceived(n) : reader.finishInput();
//     }
// Steps throw HTTPError (malformed with the texts below, or connectionClosed); after a throw
// the reader is not used again. One task reads a connection; the reader takes no lock.
class HTTPRequestReader {
public:
    static constexpr std::size_t maxReceiveSize = 262'144;  // largest receive the server asks for
    static constexpr std::size_t maxHeadBytes = 65'536;     // more buffered without CR LF CR LF fails
    static constexpr std::size_t maxLineBytes = 65'536;     // more buffered without CR LF fails

    // Buffers come from `pool` and go back to it (none: new ones each time, freed when given up).
    explicit HTTPRequestReader(std::shared_ptr<ReceiveBufferPool> pool = nullptr) noexcept : pool_(std::move(pool)) {}
    ~HTTPRequestReader();
    HTTPRequestReader(const HTTPRequestReader&) = delete;
    HTTPRequestReader& operator=(const HTTPRequestReader&) = delete;

    // Feeding. receiveBuffer() gives writable space for one receive at the end of the buffer,
    // growing the storage to at most `capacityLimit` bytes when the needed space allows;
    // commitReceived(n) keeps the first n bytes written there. append() copies bytes in.
    // finishInput() records that the peer has finished sending.
    std::span<std::uint8_t> receiveBuffer(std::size_t maxBytes = maxReceiveSize,
                                          std::size_t capacityLimit = static_cast<std::size_t>(-1));
    void commitReceived(std::size_t count);
    void append(std::span<const std::uint8_t> bytes);
    void append(std::string_view bytes);
    void finishInput() noexcept { inputFinished_ = true; }
    bool inputFinished() const noexcept { return inputFinished_; }

    // The bytes received and not yet consumed.
    std::span<const std::uint8_t> buffered() const noexcept;

    // The memory the buffer holds. receiveBuffer(n, limit) grows it, when it must, to no more
    // than the larger of limit and the buffered bytes plus n.
    std::size_t capacity() const noexcept { return capacity_; }
    // Gives back the room beyond the buffered bytes, as between requests: all of it, to the pool,
    // when nothing is buffered.
    void releaseSpace();

    // Reads and removes the next request head with its terminating blank line. Ends (isEnd) when
    // the peer finished sending with nothing buffered between requests. Throws malformed
    // "header too large" when more than maxHeadBytes are buffered without the terminator, the
    // parse errors of RequestHead::parse, and connectionClosed when the peer finished in the
    // middle of a head.
    HTTPReadResult<RequestHead> readHead();

    // Reads and removes the next CR LF terminated line (returned without CR LF), read as UTF-8
    // with invalid sequences replaced. Throws malformed "line too long" when more than
    // maxLineBytes are buffered without CR LF, connectionClosed when the peer finished first.
    HTTPReadResult<std::string> readLine();

    // Removes and returns between 1 and n (n > 0) buffered bytes. The view points into the buffer
    // and stays valid until the reader is fed again. Throws connectionClosed when nothing is
    // buffered and the peer finished.
    HTTPReadResult<std::span<const std::uint8_t>> take(std::size_t upTo);

private:
    std::size_t size() const noexcept { return end_ - begin_; }
    void consume(std::size_t count) noexcept;
    // Position of the separator in the buffered bytes; resumes where the last search stopped.
    std::size_t find(std::string_view separator, std::size_t& searchedUpTo) const noexcept;
    // Storage of `minimum` to `maximum` bytes, from the pool when there is one.
    ReceiveBufferPool::Block allocate(std::size_t minimum, std::size_t maximum);
    // Hands the storage back to the pool (or frees it); the reader holds none after.
    void giveBackStorage() noexcept;

    // Left uninitialised: every byte is received into before it is read, and zeroing up to a
    // receive's worth of room for every request would cost more than the receive itself.
    std::shared_ptr<ReceiveBufferPool> pool_;
    std::unique_ptr<std::uint8_t[]> storage_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;  // first unconsumed byte
    std::size_t end_ = 0;    // one past the last received byte
    std::size_t headSearchedUpTo_ = 0;
    std::size_t lineSearchedUpTo_ = 0;
    bool inputFinished_ = false;
};

}  // namespace pavlune
