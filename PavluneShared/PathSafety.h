#pragma once

#include <string_view>

namespace pavlune {

// True when `name` can stand as one component of a path built from outside input: not empty,
// not "." or "..", no "/" and no NUL, at most 255 bytes.
bool isSafePathComponent(std::string_view name);

// True for the lower-case UUID text the daemon makes (8-4-4-4-12 hexadecimal digits).
bool isLowercaseUUID(std::string_view text);

}  // namespace pavlune
