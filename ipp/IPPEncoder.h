#pragma once

#include <cstdint>
#include <vector>

#include "IPPMessage.h"

namespace pavlune {

// Writes an IPPMessage in the binary encoding of RFC 8010: header, groups, end-of-attributes.
namespace IPPEncoder {

// Never fails. An attribute without values goes out as one noValue value; a name or value longer
// than 65,535 bytes is cut to its first 65,535 bytes. A language-tagged value is cut so that it
// stays readable: the language to at most 65,531 bytes, the text to what is left.
std::vector<std::uint8_t> encode(const IPPMessage& message);

// The steps of encode(), for a message put together from attributes encoded ahead of time:
// encode() is appendHeader(), then for each group its tag byte and appendAttribute() for each
// of its attributes, then the end-of-attributes tag byte.
void appendHeader(std::vector<std::uint8_t>& out, std::uint8_t versionMajor, std::uint8_t versionMinor,
                  std::uint16_t code, std::int32_t requestID);
void appendAttribute(std::vector<std::uint8_t>& out, const IPPAttribute& attribute);

}  // namespace IPPEncoder
}  // namespace pavlune
