#pragma once

#include <optional>
#include <string>
#include <string_view>

// Base64 of RFC 4648, in the two alphabets it defines.
namespace pavlune::Base64 {

// The characters for the values 62 and 63: "+" and "/" (standard), or "-" and "_" (URL- and
// file-name-safe, "base64url").
enum class Alphabet { standard, url };

// Whether the text of a last partial group is filled up to four characters with "=".
enum class Padding { padded, unpadded };

std::string encode(std::string_view bytes, Alphabet alphabet = Alphabet::standard,
                   Padding padding = Padding::padded);

// Strict, canonical padded text only: a length that is a multiple of four, only characters of
// the alphabet, "=" only as the last one or two characters, and no bits set after the last
// byte. Nothing when any of that does not hold; no character is skipped.
std::optional<std::string> decode(std::string_view text, Alphabet alphabet = Alphabet::standard);

}  // namespace pavlune::Base64
