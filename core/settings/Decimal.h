#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Error.h"

namespace pavlune {

// The coefficient's type; __extension__ keeps -Wpedantic quiet about a compiler extension.
__extension__ typedef __int128 DecimalCoefficient;

// A result a Decimal cannot hold exactly: more than 38 significant digits, or an exponent out
// of range. Arithmetic fails with it instead of wrapping or rounding.
class DecimalOverflow : public Error {
public:
    explicit DecimalOverflow(const std::string& operation);
};

// An exact decimal number for money and per-page costs: coefficient × 10^exponent, with at most
// 38 significant digits. Always kept in its shortest form (no trailing zeros in the coefficient),
// so equal values have equal fields and 1.50 == 1.5.
class Decimal {
public:
    static constexpr int maxDigits = 38;
    static constexpr int maxExponent = 128;

    constexpr Decimal() = default;
    // coefficient × 10^exponent; throws DecimalOverflow when the exponent is out of range.
    Decimal(std::int64_t coefficient, int exponent = 0);  // NOLINT: implicit, like a number

    // Plain decimal text only: "-"? digits ("." digits)?, at most 38 digits in all. No "+", no
    // exponent, no spaces, no grouping; anything else gives nothing.
    static std::optional<Decimal> parse(std::string_view text);

    // Plain text with "." and no grouping, without trailing fraction zeros: "0.2", "500", "-1.25".
    std::string toString() const;
    // The nearest double; for the axis of a chart, never for money.
    double toDouble() const;

    bool isZero() const noexcept { return coefficient_ == 0; }
    bool isNegative() const noexcept { return coefficient_ < 0; }
    int exponent() const noexcept { return exponent_; }
    // The number of digits of the coefficient (1 for zero).
    int digitCount() const noexcept;

    // Rounded to `digits` digits after the decimal point, halves away from zero (0.125 gives
    // 0.13, -0.125 gives -0.13).
    Decimal roundedHalfUp(int digits) const;
    // Exactly a quarter of the value (a quarter of a decimal is always a decimal).
    Decimal quarter() const;

    Decimal operator-() const;
    friend Decimal operator+(const Decimal& a, const Decimal& b);
    friend Decimal operator*(const Decimal& a, const Decimal& b);

    friend bool operator==(const Decimal&, const Decimal&) = default;
    friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);

private:
    // Builds the shortest form of coefficient × 10^exponent, or throws DecimalOverflow.
    static Decimal make(DecimalCoefficient coefficient, std::int64_t exponent, const char* operation);

    DecimalCoefficient coefficient_ = 0;
    std::int32_t exponent_ = 0;
};

}  // namespace pavlune
