#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pavlune {

// Bytes from the kernel's secure random source (getrandom). Throws SystemError when the source
// fails; there is no weaker fallback.
std::vector<unsigned char> secureRandomBytes(std::size_t count);

// `count` secure random bytes as lower-case hexadecimal text.
std::string secureRandomHex(std::size_t count);

// A random (version 4) UUID as lower-case text: 8-4-4-4-12 hexadecimal digits.
std::string randomUUID();

}  // namespace pavlune
