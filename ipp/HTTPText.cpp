#include "HTTPText.h"

#include <array>

namespace pavlune {

namespace {
// UTF-8 forms of the blanks.
constexpr std::array<std::string_view, 18> blanks = {
    "\t",           " ",            "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
    "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

std::size_t blankPrefix(std::string_view text) {
    for (std::string_view blank : blanks) {
        if (text.starts_with(blank)) return blank.size();
    }
    return 0;
}

std::size_t blankSuffix(std::string_view text) {
    for (std::string_view blank : blanks) {
        if (text.ends_with(blank)) return blank.size();
    }
    return 0;
}
}  // namespace

std::string_view trimmedBlanks(std::string_view text) {
    while (std::size_t n = blankPrefix(text)) text.remove_prefix(n);
    while (std::size_t n = blankSuffix(text)) text.remove_suffix(n);
    return text;
}

std::string asciiLowercased(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

}  // namespace pavlune
