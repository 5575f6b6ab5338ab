#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pavlune {

// A signed decimal integer: an optional "+" or "-" and one or more ASCII digits, nothing else
// (no spaces), within 64 bits. Nothing otherwise.
std::optional<std::int64_t> parseWholeNumber(std::string_view text);

}  // namespace pavlune
