#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pavlune {

// The account's recorded acceptance of the licence agreement, as "users/eula" reports it.
struct EulaAgreement {
    static constexpr std::string_view name = "EulaAgreement";

    std::optional<double> version;        // "version": highest accepted version
    std::optional<std::int64_t> agreedAt;  // "agreedAt": milliseconds since 1970 UTC

    bool operator==(const EulaAgreement&) const = default;

    // Reads a JSON object body; missing or null keys are absent, other keys ignored. Throws
    // JsonError when the body is not an object, "version" is not a number, or "agreedAt" is
    // not a whole number that fits in 64 bits.
    static EulaAgreement fromJson(std::string_view body);
};

}  // namespace pavlune
