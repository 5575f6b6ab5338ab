#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "IPPDecoder.h"

namespace pavlune {

// Gathers the IPP message at the start of a request body from the body's pieces, which may be
// as small as one byte each. The decoder always starts from the first byte, so decoding after
// every piece would cost time quadratic in the size of the part; a new attempt is made only once
// the bytes have grown by a quarter since the last one, when the body has ended, and just before
// the size limit would be passed. The message is found at most a few pieces later than an
// attempt after every piece would find it, and the outcome is the same.
class IPPMessageAssembler {
public:
    // The largest IPP part held: the message plus whatever arrived with it.
    static constexpr std::size_t maxBytes = 4'194'304;

    // Adds one body piece. Returns the message once it is complete. Throws HTTPError malformed
    // "IPP attributes too large" when the message is still incomplete and the bytes would pass
    // maxBytes, and the decoder's malformed errors.
    std::optional<IPPDecoder::Result> append(std::span<const std::uint8_t> piece);

    // The body has ended: the message if the bytes hold a whole one, else none. Throws the
    // decoder's malformed errors.
    std::optional<IPPDecoder::Result> finish();

    // After a message was returned: the bytes that followed it, the start of the document.
    std::span<const std::uint8_t> leftover() const noexcept;

    std::size_t size() const noexcept { return bytes_.size(); }
    std::size_t decodeAttempts() const noexcept { return attempts_; }

private:
    std::optional<IPPDecoder::Result> attempt();
    void add(std::span<const std::uint8_t> piece);

    std::vector<std::uint8_t> bytes_;
    std::size_t attemptedSize_ = 0;  // size of the bytes at the last attempt
    std::size_t consumed_ = 0;       // the message's length once decoded
    std::size_t attempts_ = 0;
};

}  // namespace pavlune
