#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "IPPDecodingError.h"
#include "IPPMessage.h"

namespace pavlune {

// Reads an IPPMessage from the binary encoding of RFC 8010.
namespace IPPDecoder {

// Limits that keep a hostile message from exhausting the stack or memory: collections nested
// deeper than this, and messages with more value entries than this (member names and
// collection ends included), are malformed ("collection nesting too deep", "too many values").
inline constexpr std::size_t maxCollectionDepth = 32;
inline constexpr std::size_t maxValueCount = 100'000;

struct Result {
    IPPMessage message;
    std::size_t consumed = 0;  // bytes up to and including the end-of-attributes tag
};

// Decodes the message at the start of `bytes`, reading them in place. Nothing after the
// end-of-attributes tag is examined: the document data of Print-Job and Send-Document begins at
// `consumed`. Throws IPPDecodingError: incomplete when the bytes end before the message does
// (call again with more), malformed when no further bytes can make them a message. Never
// yields a group tagged endOfAttributes.
Result decode(std::span<const std::uint8_t> bytes);

}  // namespace IPPDecoder
}  // namespace pavlune
