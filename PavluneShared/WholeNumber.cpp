/*
 * Parses signed decimal text digit by digit, refusing a value before it can overflow.
 */
#include "WholeNumber.h"

#include <limits>

namespace pavlune {

std::optional<std::int64_t> parseWholeNumber(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulated as a negative number, which reaches the smallest 64-bit value.
    std::int64_t value = 0;
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Division truncates toward zero, giving the lowest value that still has room for this
        // digit: after 922337203685477580, an 8 is accepted and a 9 refused.
        if (value < (lowest + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    // The smallest value has no positive counterpart, so 9223372036854775808 passes only with a
    // minus sign.
    if (value == lowest) return std::nullopt;
    return -value;
}

}  // namespace pavlune
