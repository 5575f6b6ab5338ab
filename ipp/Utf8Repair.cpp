#include "Utf8Repair.h"

namespace pavlune {

namespace {
constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";
}

std::string repairedUTF8(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size());
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t lead = bytes[i];
        if (lead < 0x80) {
            // A run of ASCII, most often the whole text, goes in at once.
            std::size_t end = i + 1;
            while (end < size && bytes[end] < 0x80) ++end;
            text.append(reinterpret_cast<const char*>(bytes.data() + i), end - i);
            i = end;
            continue;
        }
        // Length and the allowed range of the second byte, which rules out overlong forms,
        // surrogates and code points above U+10FFFF.
        std::size_t continuation = 0;
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            continuation = 1;
        } else if (lead == 0xE0) {
            continuation = 2;
            low = 0xA0;
        } else if (lead == 0xED) {
            continuation = 2;
            high = 0x9F;
        } else if (lead >= 0xE1 && lead <= 0xEF) {
            continuation = 2;
        } else if (lead == 0xF0) {
            continuation = 3;
            low = 0x90;
        } else if (lead >= 0xF1 && lead <= 0xF3) {
            continuation = 3;
        } else if (lead == 0xF4) {
            continuation = 3;
            high = 0x8F;
        } else {
            text.append(replacementCharacter);
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        bool valid = true;
        for (std::size_t k = 0; k < continuation; ++k, ++end) {
            const std::uint8_t min = k == 0 ? low : 0x80;
            const std::uint8_t max = k == 0 ? high : 0xBF;
            if (end >= size || bytes[end] < min || bytes[end] > max) {
                valid = false;
                break;
            }
        }
        if (valid) {
            text.append(reinterpret_cast<const char*>(bytes.data() + i), end - i);
        } else {
            // The offending byte is not consumed: it may start the next sequence.
            text.append(replacementCharacter);
        }
        i = end;
    }
    return text;
}

std::string repairedUTF8(std::string_view bytes) {
    return repairedUTF8(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace pavlune
