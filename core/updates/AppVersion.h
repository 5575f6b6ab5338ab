#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pavlune {

// A dotted release number such as "1.0.10". Missing trailing components count as zeros, so 1.2
// equals 1.2.0, and 1.10 is newer than 1.9.
struct AppVersion {
    std::vector<std::int64_t> components;  // at least one, each 0 or more

    // Spaces and tabs around the text are ignored. Every "."-separated piece must be a decimal
    // whole number (an optional sign, then digits, within 64 bits) that is not negative; an
    // empty text or piece, or any other character, gives nothing.
    static std::optional<AppVersion> parse(std::string_view text);

    // The components joined by "." (so "01.2" reads back as "1.2").
    std::string description() const;

    // Whether the service still supports the running version `current` given the oldest it
    // supports: false only when a minimum is given, both texts read as versions and the running
    // one is lower.
    static bool isSupported(std::string_view current, std::optional<std::string_view> minimum);

    std::strong_ordering operator<=>(const AppVersion& other) const;
    bool operator==(const AppVersion& other) const { return (*this <=> other) == 0; }
};

}  // namespace pavlune
