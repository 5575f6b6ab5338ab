#include "Base64.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace pavlune::Base64 {

namespace {

constexpr std::string_view standardDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view urlDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using ValueTable = std::array<std::int8_t, 256>;

constexpr ValueTable valuesOf(std::string_view digits) {
    ValueTable values{};
    values.fill(-1);
    for (std::size_t i = 0; i < digits.size(); ++i) values[static_cast<unsigned char>(digits[i])] = static_cast<std::int8_t>(i);
    return values;
}

constexpr ValueTable standardValues = valuesOf(standardDigits);
constexpr ValueTable urlValues = valuesOf(urlDigits);

}  // namespace

std::string encode(std::string_view bytes, Alphabet alphabet, Padding padding) {
    const std::string_view digits = alphabet == Alphabet::url ? urlDigits : standardDigits;
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k)
            group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        // n bytes fill n + 1 characters.
        for (std::size_t k = 0; k <= n; ++k) text += digits[group >> (18 - 6 * k) & 63];
        if (padding == Padding::padded) text.append(3 - n, '=');
    }
    return text;
}

std::optional<std::string> decode(std::string_view text, Alphabet alphabet) {
    if (text.size() % 4 != 0) return std::nullopt;
    const ValueTable& values = alphabet == Alphabet::url ? urlValues : standardValues;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;

    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const char c : text.substr(0, text.size() - padding)) {
        // "=" anywhere else has no value and is refused here.
        const int value = values[static_cast<unsigned char>(c)];
        if (value < 0) return std::nullopt;
        buffer = buffer << 6 | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>(buffer >> bits & 0xFF));
        }
    }
    // Canonical form only: the bits after the last byte are zero.
    if ((buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
    return bytes;
}

}  // namespace pavlune::Base64
