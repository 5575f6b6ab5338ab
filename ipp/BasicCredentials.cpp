#include "BasicCredentials.h"

#include <cstdint>
#include <span>
#include <vector>

#include "HTTPText.h"
#include "Utf8Repair.h"

namespace pavlune {

namespace {

int base64Digit(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Standard alphabet with padding: whole groups of four, "=" only at the end of the last one.
std::optional<std::string> base64Decoded(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t group = 0; group < text.size(); group += 4) {
        const bool last = group + 4 == text.size();
        std::uint32_t bits = 0;
        int padding = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const char c = text[group + i];
            if (c == '=' && last && i >= 2) {
                ++padding;
                bits <<= 6;
                continue;
            }
            const int digit = base64Digit(c);
            if (digit < 0 || padding > 0) return std::nullopt;
            bits = bits << 6 | static_cast<std::uint32_t>(digit);
        }
        bytes.push_back(static_cast<char>(bits >> 16));
        if (padding < 2) bytes.push_back(static_cast<char>(bits >> 8 & 0xFF));
        if (padding < 1) bytes.push_back(static_cast<char>(bits & 0xFF));
    }
    return bytes;
}

}  // namespace

std::optional<BasicCredentials> BasicCredentials::parse(std::string_view authorization) {
    constexpr std::string_view scheme = "basic ";
    if (authorization.size() < scheme.size() || asciiLowercased(authorization.substr(0, scheme.size())) != scheme) {
        return std::nullopt;
    }
    const std::optional<std::string> decoded = base64Decoded(trimmedBlanks(authorization.substr(scheme.size())));
    if (!decoded) return std::nullopt;
    // Valid UTF-8 is exactly the text that repair leaves unchanged.
    if (repairedUTF8(*decoded) != *decoded) return std::nullopt;
    const std::size_t colon = decoded->find(':');
    if (colon == std::string::npos) return std::nullopt;
    return BasicCredentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

}  // namespace pavlune
