#pragma once

#include <cstdint>
#include <optional>

namespace pavlune {

// The delimiter tags that open an attribute group on the wire (RFC 8010 section 3.5.1).
enum class IPPGroupTag : std::uint8_t {
    operation = 0x01,
    job = 0x02,
    endOfAttributes = 0x03,
    printer = 0x04,
    unsupported = 0x05,
};

constexpr std::uint8_t rawValue(IPPGroupTag tag) noexcept { return static_cast<std::uint8_t>(tag); }

// None for every byte that is not one of the five delimiters above.
constexpr std::optional<IPPGroupTag> ippGroupTagFromRaw(std::uint8_t raw) noexcept {
    switch (raw) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
        return static_cast<IPPGroupTag>(raw);
    default:
        return std::nullopt;
    }
}

}  // namespace pavlune
