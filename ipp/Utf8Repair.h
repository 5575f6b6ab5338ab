#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pavlune {

// Reads bytes as UTF-8 text, replacing each invalid sequence by U+FFFD (each maximal invalid
// subpart, as Unicode recommends); it never fails. Used for every text that comes off the wire.
std::string repairedUTF8(std::span<const std::uint8_t> bytes);
std::string repairedUTF8(std::string_view bytes);

}  // namespace pavlune
