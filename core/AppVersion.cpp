/*
 * Turns dotted version text into a list of 64-bit numbers, prints it back and orders two such
 * lists. Parsing is all or nothing: one bad piece between dots refuses the whole text. Printing
 * works from the numbers, so "01.+2" comes back as "1.2".
 */
#include "AppVersion.h"

#include <algorithm>
#include <charconv>
#include <cstddef>

namespace pavlune {

namespace {

std::optional<std::int64_t> component(std::string_view piece) {
    std::string_view digits = piece;
    bool negative = false;
    // from_chars does not accept a leading '+', so the sign is taken off by hand.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The end check refuses leftovers such as "3b"; a number too large for 64 bits comes back as
    // an error.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    // "-0" is zero, which is allowed; any other negative number is not.
    if (negative && value != 0) return std::nullopt;
    return value;
}

}  // namespace

std::optional<AppVersion> AppVersion::parse(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);

    AppVersion version;
    while (true) {
        const std::size_t dot = text.find('.');
        // Without a dot, substr(0, npos) takes the rest. "1..2" and "1." give an empty piece,
        // which component refuses.
        const std::optional<std::int64_t> value = component(text.substr(0, dot));
        if (!value) return std::nullopt;
        version.components.push_back(*value);
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return version;
}

std::string AppVersion::description() const {
    std::string text;
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) text += '.';
        text += std::to_string(components[i]);
    }
    return text;
}

std::strong_ordering AppVersion::operator<=>(const AppVersion& other) const {
    const std::size_t count = std::max(components.size(), other.components.size());
    for (std::size_t i = 0; i < count; ++i) {
        // A missing component counts as 0, so 1.2 equals 1.2.0, and numbers compare by value, so
        // 1.10 is above 1.9.
        const std::int64_t mine = i < components.size() ? components[i] : 0;
        const std::int64_t theirs = i < other.components.size() ? other.components[i] : 0;
        if (mine != theirs) return mine <=> theirs;
    }
    return std::strong_ordering::equal;
}

}  // namespace pavlune
