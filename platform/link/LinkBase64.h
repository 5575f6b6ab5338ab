#pragma once

#include <optional>
#include <string>
#include <string_view>

// Standard Base64 with padding, for the log files that travel on the link inside JSON text.
namespace pavlune::LinkBase64 {

std::string encode(std::string_view bytes);

// Nothing for text that is not canonical padded Base64 (wrong length, stray characters, padding
// in the middle, or bits set after the last byte).
std::optional<std::string> decode(std::string_view text);

}  // namespace pavlune::LinkBase64
