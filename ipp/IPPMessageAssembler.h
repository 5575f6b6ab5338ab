#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "IPPDecoder.h"
#include "RequestBufferBudget.h"

namespace pavlune {

// Gathers the IPP message at the start of a request body from the body's pieces, which may be
// as small as one byte each. Decoding from the first byte after every piece would cost time
// quadratic in the size of the part, and even a few attempts cost a full decode each; instead
// the entries (tag, name, value) are walked once as they arrive, which only reads their lengths,
// and the message is decoded once, when the end-of-attributes tag has come. The walk stops early
// where the decoder is sure to refuse the part (a group tag it does not know, an attribute
// outside a group, a collection tag outside a collection, too many entries or too deep a
// collection), so a hostile part is refused without being gathered whole.
class IPPMessageAssembler {
public:
    // The largest unfinished IPP part held. A message that ends within it is taken even when
    // the piece that completes it carries document bytes beyond the limit.
    static constexpr std::size_t maxBytes = 4'194'304;

    // The bytes held are charged to `share` (none: unlimited). The share must outlive the
    // assembler.
    explicit IPPMessageAssembler(RequestBufferBudget::Share* share = nullptr) noexcept : share_(share) {}
    ~IPPMessageAssembler();
    IPPMessageAssembler(const IPPMessageAssembler&) = delete;
    IPPMessageAssembler& operator=(const IPPMessageAssembler&) = delete;

    // Adds one body piece. True once the bytes hold a whole message, or a part the decoder will
    // refuse: decode() then gives the message or the decoder's error. Throws HTTPError
    // malformed "IPP attributes too large" when more than maxBytes are held without a whole
    // message, and RequestBufferBudget::Exhausted when the share cannot hold the bytes.
    bool append(std::span<const std::uint8_t> piece);

    // The body has ended: whether any bytes are held, which decode() then reads as they are.
    bool finish() const noexcept { return !bytes_.empty(); }

    // Decodes the bytes held from their start: the message, or none when they end before it
    // does. Throws the decoder's malformed errors. Only reads, so it may run on another thread
    // while nothing else touches the assembler.
    std::optional<IPPDecoder::Result> decode() const;

    // The bytes after a decoded message of `consumed` bytes: the start of the document.
    std::span<const std::uint8_t> leftover(std::size_t consumed) const noexcept;

    // Frees the bytes and gives back their charge.
    void release() noexcept;

    std::size_t size() const noexcept { return bytes_.size(); }

private:
    void add(std::span<const std::uint8_t> piece);
    bool walk() noexcept;

    RequestBufferBudget::Share* share_;
    std::vector<std::uint8_t> bytes_;
    // The walk: the offset of the next entry not yet read whole, the depth of collections, whether
    // a group has begun and how many entries were read.
    std::size_t walked_ = 0;
    std::size_t depth_ = 0;
    bool inGroup_ = false;
    std::size_t entries_ = 0;
    bool ready_ = false;
};

}  // namespace pavlune
