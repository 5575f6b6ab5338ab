#pragma once

#include <string>
#include <string_view>

namespace pavlune {

// Small text rules of the HTTP reader.

// Removes blanks at both ends: the horizontal tab and the Unicode space separators (U+0020,
// U+00A0, U+1680, U+2000 to U+200A, U+202F, U+205F, U+3000). Line breaks are not blanks.
// The text must be valid UTF-8.
std::string_view trimmedBlanks(std::string_view text);

// Header names and tokens are compared without regard to ASCII letter case.
std::string asciiLowercased(std::string_view text);

}  // namespace pavlune
