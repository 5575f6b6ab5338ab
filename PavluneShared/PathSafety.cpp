/*
 * Plain tests on the bytes of outside text, made without touching the file system or changing the
 * input.
 */
#include "PathSafety.h"

namespace pavlune {

bool isSafePathComponent(std::string_view name) {
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool isLowercaseUUID(std::string_view text) {
    // Only the shape is checked: the version and variant positions may hold any lower-case
    // hexadecimal digit.
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

}  // namespace pavlune
