/*
 * Converts bytes to padded Base64 and back, three bytes to four characters by way of a 24-bit
 * number. encode() indexes the alphabet and decode() a reverse table built from the same string at
 * compile time, so the two cannot drift apart. decode() accepts just the text encode() would
 * produce.
 */
#include "LinkBase64.h"

#include <array>
#include <cstdint>

namespace pavlune::LinkBase64 {

namespace {
constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> makeValues() {
    std::array<int, 256> values{};
    for (auto& v : values) v = -1;
    // 'A' gets 0 and '/' gets 63; other bytes, '=' among them, keep -1. The cast keeps a negative
    // char from becoming a huge index.
    for (std::size_t i = 0; i < alphabet.size(); ++i) values[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    return values;
}
constexpr std::array<int, 256> values = makeValues();
}  // namespace

std::string encode(std::string_view bytes) {
    std::string text;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16) |
                                (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                                static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 2]));
        text += alphabet[(n >> 18) & 63];
        text += alphabet[(n >> 12) & 63];
        text += alphabet[(n >> 6) & 63];
        text += alphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The missing bytes count as zero. "M" (0x4D) gives n = 0x4D0000, whose top two groups are
        // 19 and 16: "TQ==".
        std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        text += alphabet[(n >> 18) & 63];
        text += alphabet[(n >> 12) & 63];
        text += rest == 2 ? alphabet[(n >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

std::optional<std::string> decode(std::string_view text) {
    // Empty text passes and decodes to an empty string, not to nothing.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int padding = 0;
        // '=' counts as padding only at the end of the last group. Anywhere else it is looked up,
        // found to be -1 and refused.
        if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
        std::uint32_t n = 0;
        for (int j = 0; j < 4; ++j) {
            const int v = j >= 4 - padding ? 0 : values[static_cast<unsigned char>(text[i + static_cast<std::size_t>(j)])];
            if (v < 0) return std::nullopt;
            n = (n << 6) | static_cast<std::uint32_t>(v);
        }
        // "TQ==" gives 0x4D0000 and passes; "TR==" gives 0x4D1000, the same first byte with a
        // stray bit, and is refused below.
        bytes += static_cast<char>((n >> 16) & 0xff);
        if (padding < 2) bytes += static_cast<char>((n >> 8) & 0xff);
        if (padding < 1) bytes += static_cast<char>(n & 0xff);
        // Canonical form only: the bits after the last byte are zero.
        if ((padding == 1 && (n & 0xff) != 0) || (padding == 2 && (n & 0xffff) != 0)) return std::nullopt;
    }
    return bytes;
}

}  // namespace pavlune::LinkBase64
