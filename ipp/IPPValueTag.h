#pragma once

#include <cstdint>
#include <optional>

namespace pavlune {

// The value tags this system knows (RFC 8010 section 3.5.2). Any other tag byte is kept by the
// codec as an unknown tag (IPPValue::UnknownTag), so nothing received is lost.
enum class IPPValueTag : std::uint8_t {
    unsupported = 0x10,
    unknown = 0x12,
    noValue = 0x13,
    integer = 0x21,
    boolean = 0x22,
    enumValue = 0x23,  // "enum" on the wire; the word is reserved in C++
    octetString = 0x30,
    dateTime = 0x31,
    resolution = 0x32,
    rangeOfInteger = 0x33,
    begCollection = 0x34,
    textWithLanguage = 0x35,
    nameWithLanguage = 0x36,
    endCollection = 0x37,
    textWithoutLanguage = 0x41,
    nameWithoutLanguage = 0x42,
    keyword = 0x44,
    uri = 0x45,
    uriScheme = 0x46,
    charset = 0x47,
    naturalLanguage = 0x48,
    mimeMediaType = 0x49,
    memberAttrName = 0x4A,
};

constexpr std::uint8_t rawValue(IPPValueTag tag) noexcept { return static_cast<std::uint8_t>(tag); }

// None for every byte without a case above (0x11, the default tag of RFC 8010, among them).
constexpr std::optional<IPPValueTag> ippValueTagFromRaw(std::uint8_t raw) noexcept {
    switch (raw) {
    case 0x10:
    case 0x12:
    case 0x13:
    case 0x21:
    case 0x22:
    case 0x23:
    case 0x30:
    case 0x31:
    case 0x32:
    case 0x33:
    case 0x34:
    case 0x35:
    case 0x36:
    case 0x37:
    case 0x41:
    case 0x42:
    case 0x44:
    case 0x45:
    case 0x46:
    case 0x47:
    case 0x48:
    case 0x49:
    case 0x4A:
        return static_cast<IPPValueTag>(raw);
    default:
        return std::nullopt;
    }
}

}  // namespace pavlune
