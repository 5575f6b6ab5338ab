#include "settings/FormatDouble.h"

#include <array>
#include <charconv>
#include <cmath>

namespace pavlune {

std::string formatDouble(double value) {
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    std::string text(buffer.data(), result.ptr);
    // A whole number written without a point or an exponent gets its ".0"; one written in
    // exponent form ("1e+20") is left as it is.
    if (std::isfinite(value) && text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
    return text;
}

}  // namespace pavlune
