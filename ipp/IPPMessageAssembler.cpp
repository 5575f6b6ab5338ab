#include "IPPMessageAssembler.h"

#include <algorithm>

#include "HTTPError.h"

namespace pavlune {

std::optional<IPPDecoder::Result> IPPMessageAssembler::append(std::span<const std::uint8_t> piece) {
    if (piece.size() > maxBytes - bytes_.size()) {
        // The message may already be complete in what is held: decode that before refusing.
        if (attemptedSize_ != bytes_.size()) {
            if (std::optional<IPPDecoder::Result> result = attempt()) {
                add(piece);
                return result;
            }
        }
        throw HTTPError::malformed("IPP attributes too large");
    }
    add(piece);
    if (bytes_.size() - attemptedSize_ >= std::max<std::size_t>(attemptedSize_ / 4, 1)) return attempt();
    return std::nullopt;
}

std::optional<IPPDecoder::Result> IPPMessageAssembler::finish() {
    if (bytes_.empty() || attemptedSize_ == bytes_.size()) return std::nullopt;
    return attempt();
}

std::span<const std::uint8_t> IPPMessageAssembler::leftover() const noexcept {
    return std::span(bytes_).subspan(std::min(consumed_, bytes_.size()));
}

std::optional<IPPDecoder::Result> IPPMessageAssembler::attempt() {
    attemptedSize_ = bytes_.size();
    ++attempts_;
    try {
        IPPDecoder::Result result = IPPDecoder::decode(bytes_);
        consumed_ = result.consumed;
        return result;
    } catch (const IPPDecodingError& error) {
        if (error.kind() == IPPDecodingError::Kind::incomplete) return std::nullopt;
        throw;
    }
}

void IPPMessageAssembler::add(std::span<const std::uint8_t> piece) {
    // Grow by doubling, but never to more than the limit plus one piece needs.
    const std::size_t needed = bytes_.size() + piece.size();
    if (needed > bytes_.capacity()) {
        bytes_.reserve(std::max(needed, std::min(bytes_.capacity() * 2, maxBytes)));
    }
    bytes_.insert(bytes_.end(), piece.begin(), piece.end());
}

}  // namespace pavlune
