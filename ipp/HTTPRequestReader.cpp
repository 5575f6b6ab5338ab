#include "HTTPRequestReader.h"

#include <algorithm>
#include <cstring>

#include "HTTPError.h"
#include "Utf8Repair.h"

namespace pavlune {

namespace {
constexpr std::string_view headTerminator = "\r\n\r\n";
constexpr std::string_view lineTerminator = "\r\n";
constexpr std::size_t notFound = static_cast<std::size_t>(-1);
}  // namespace

HTTPRequestReader::~HTTPRequestReader() { giveBackStorage(); }

ReceiveBufferPool::Block HTTPRequestReader::allocate(std::size_t minimum, std::size_t maximum) {
    if (pool_) return pool_->take(minimum, maximum);
    return ReceiveBufferPool::Block{std::unique_ptr<std::uint8_t[]>(new std::uint8_t[minimum]), minimum};
}

void HTTPRequestReader::giveBackStorage() noexcept {
    ReceiveBufferPool::Block block{std::move(storage_), capacity_};
    capacity_ = 0;
    if (pool_) pool_->give(std::move(block));
}

std::span<std::uint8_t> HTTPRequestReader::receiveBuffer(std::size_t maxBytes, std::size_t capacityLimit) {
    // Move the unconsumed bytes to the front instead of growing without end; search positions
    // are relative to the first unconsumed byte and stay valid.
    if (begin_ > 0 && (begin_ == end_ || capacity_ - end_ < maxBytes)) {
        std::memmove(storage_.get(), storage_.get() + begin_, size());
        end_ -= begin_;
        begin_ = 0;
    }
    const std::size_t needed = end_ + maxBytes;
    if (needed > capacity_) {
        // Doubling keeps a head that arrives a byte at a time from being copied again and again.
        // A kept buffer may be larger than asked, never beyond what the limit allows.
        const std::size_t grown = std::max(needed, std::min(capacity_ * 2, capacityLimit));
        ReceiveBufferPool::Block larger = allocate(grown, std::min(std::max(grown, capacityLimit), grown * 2));
        if (end_ > begin_) std::memcpy(larger.bytes.get(), storage_.get() + begin_, size());
        end_ -= begin_;
        begin_ = 0;
        giveBackStorage();
        storage_ = std::move(larger.bytes);
        capacity_ = larger.capacity;
    }
    return {storage_.get() + end_, maxBytes};
}

void HTTPRequestReader::releaseSpace() {
    if (size() == 0) {
        giveBackStorage();
        begin_ = end_ = 0;
        return;
    }
    if (capacity_ <= size() + 4096) {
        // Little room beyond them: the storage stays, the bytes go to its front (pipelined
        // requests, each one's release here would otherwise copy the rest to a new allocation).
        std::memmove(storage_.get(), storage_.get() + begin_, size());
        end_ -= begin_;
        begin_ = 0;
        return;
    }
    // The few bytes of a pipelined request: on the heap, not in a kept buffer.
    std::unique_ptr<std::uint8_t[]> kept(new std::uint8_t[size()]);
    std::memcpy(kept.get(), storage_.get() + begin_, size());
    giveBackStorage();
    storage_ = std::move(kept);
    capacity_ = size();
    end_ -= begin_;
    begin_ = 0;
}

void HTTPRequestReader::commitReceived(std::size_t count) {
    end_ = std::min(end_ + count, capacity_);
}

void HTTPRequestReader::append(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    std::span<std::uint8_t> space = receiveBuffer(bytes.size());
    std::memcpy(space.data(), bytes.data(), bytes.size());
    commitReceived(bytes.size());
}

void HTTPRequestReader::append(std::string_view bytes) {
    append(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::span<const std::uint8_t> HTTPRequestReader::buffered() const noexcept {
    return {storage_.get() + begin_, size()};
}

void HTTPRequestReader::consume(std::size_t count) noexcept {
    begin_ += count;
    headSearchedUpTo_ = 0;
    lineSearchedUpTo_ = 0;
}

std::size_t HTTPRequestReader::find(std::string_view separator, std::size_t& searchedUpTo) const noexcept {
    const std::string_view bytes(reinterpret_cast<const char*>(storage_.get() + begin_), size());
    const std::size_t position = bytes.find(separator, searchedUpTo);
    if (position != std::string_view::npos) return position;
    // The separator may still complete across the next receive.
    if (bytes.size() >= separator.size()) searchedUpTo = bytes.size() - separator.size() + 1;
    return notFound;
}

HTTPReadResult<RequestHead> HTTPRequestReader::readHead() {
    const std::size_t position = find(headTerminator, headSearchedUpTo_);
    if (position != notFound) {
        std::string text = repairedUTF8(buffered().first(position));
        consume(position + headTerminator.size());
        return RequestHead::parse(text);
    }
    if (size() > maxHeadBytes) throw HTTPError::malformed("header too large");
    if (!inputFinished_) return HTTPReadResult<RequestHead>::needMore();
    if (size() == 0) return HTTPReadResult<RequestHead>::end();
    throw HTTPError::connectionClosed();
}

HTTPReadResult<std::string> HTTPRequestReader::readLine() {
    const std::size_t position = find(lineTerminator, lineSearchedUpTo_);
    if (position != notFound) {
        std::string line = repairedUTF8(buffered().first(position));
        consume(position + lineTerminator.size());
        return line;
    }
    if (size() > maxLineBytes) throw HTTPError::malformed("line too long");
    if (!inputFinished_) return HTTPReadResult<std::string>::needMore();
    throw HTTPError::connectionClosed();
}

HTTPReadResult<std::span<const std::uint8_t>> HTTPRequestReader::take(std::size_t upTo) {
    if (size() == 0) {
        if (!inputFinished_) return HTTPReadResult<std::span<const std::uint8_t>>::needMore();
        throw HTTPError::connectionClosed();
    }
    const std::span<const std::uint8_t> piece = buffered().first(std::min(upTo, size()));
    consume(piece.size());
    return piece;
}

}  // namespace pavlune
