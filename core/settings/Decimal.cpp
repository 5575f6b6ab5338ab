/*
 * Implements exact decimal arithmetic on a 128-bit integer coefficient and a power-of-ten
 * exponent. Operations work on raw integers, use the checked helpers where a product or sum could
 * leave 128 bits, and then hand coefficient and exponent to make. That function strips trailing
 * zeros and enforces the limits, which is what lets the defaulted equality compare fields. The
 * text functions and the ordering rely on the same shortest form, above all on zero having
 * exponent 0.
 */
#include "settings/Decimal.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace pavlune {

namespace {

using Int = DecimalCoefficient;

// The index is the exponent, so powersOfTen[2] is 100. The last entry, 10^38, still fits a signed
// 128-bit integer, whose maximum is about 1.7 × 10^38; one more entry would not.
constexpr std::array<Int, Decimal::maxDigits + 1> powersOfTen = [] {
    std::array<Int, Decimal::maxDigits + 1> powers{};
    powers[0] = 1;
    for (std::size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * 10;
    return powers;
}();

// The largest coefficient: 38 nines.
constexpr Int maxCoefficient = powersOfTen[Decimal::maxDigits] - 1;

// Negating cannot overflow for a stored coefficient, because make keeps it within plus or minus 38
// nines.
Int magnitude(Int value) { return value < 0 ? -value : value; }

// Plain signed overflow would be undefined behaviour, so the builtin detects it and the caller's
// operation name ends up in the exception text.
Int checkedMultiply(Int a, Int b, const char* operation) {
    Int result;
    if (__builtin_mul_overflow(a, b, &result)) throw DecimalOverflow(operation);
    return result;
}

Int checkedAdd(Int a, Int b, const char* operation) {
    Int result;
    if (__builtin_add_overflow(a, b, &result)) throw DecimalOverflow(operation);
    return result;
}

std::string digitsOf(Int value) {
    std::string digits;
    value = magnitude(value);
    // Digits come out lowest first and are reversed afterwards. The loop tests at the end so that
    // zero gives "0" and not an empty text.
    do {
        digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    std::reverse(digits.begin(), digits.end());
    return digits;
}

}  // namespace

DecimalOverflow::DecimalOverflow(const std::string& operation)
    : Error("core.DecimalOverflow", "decimal " + operation + " is out of range", "core.DecimalOverflow", 1) {}

// A 64-bit coefficient has at most 19 digits, so only the exponent can fail. Stripping zeros
// counts too: 10 with exponent 128 becomes 1 with exponent 129 and throws.
Decimal::Decimal(std::int64_t coefficient, int exponent) { *this = make(coefficient, exponent, "value"); }

Decimal Decimal::make(Int coefficient, std::int64_t exponent, const char* operation) {
    Decimal result;
    // Zero drops its exponent so that all zeros are equal, and it must leave here because the loop
    // below would never end for it.
    if (coefficient == 0) return result;
    // For example 1500 × 10^-3 becomes 15 × 10^-1.
    while (coefficient % 10 == 0) {
        coefficient /= 10;
        ++exponent;
    }
    // The limits are checked after stripping, so 10^38, which has 39 digits, passes as 1 × 10^38.
    if (coefficient > maxCoefficient || coefficient < -maxCoefficient || exponent < -maxExponent ||
        exponent > maxExponent) {
        throw DecimalOverflow(operation);
    }
    result.coefficient_ = coefficient;
    result.exponent_ = static_cast<std::int32_t>(exponent);
    return result;
}

std::optional<Decimal> Decimal::parse(std::string_view text) {
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    Int coefficient = 0;
    int digits = 0;
    int fractionDigits = 0;
    bool inFraction = false;
    bool digitBeforePoint = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A point counts only once, after a digit and before a further character; otherwise it
        // falls through to the digit test and is refused, as in ".5", "5." and "1.2.3".
        if (c == '.' && !inFraction && digitBeforePoint && i + 1 < text.size()) {
            inFraction = true;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        // Leading and trailing zeros count towards the limit as well. Stopping at 38 digits keeps
        // the next line within 128 bits without an overflow check.
        if (++digits > maxDigits) return std::nullopt;
        coefficient = coefficient * 10 + (c - '0');
        if (inFraction) {
            ++fractionDigits;
        } else {
            digitBeforePoint = true;
        }
    }
    // Reached without a digit by an empty text or a lone "-".
    if (!digitBeforePoint) return std::nullopt;
    // "-1.50" arrives as -150 with exponent -2 and is stored as -15 with exponent -1. The exponent
    // cannot go below -37 here, so make does not throw.
    return make(negative ? -coefficient : coefficient, -fractionDigits, "parse");
}

std::string Decimal::toString() const {
    std::string digits = digitsOf(coefficient_);
    std::string text = coefficient_ < 0 ? "-" : "";
    if (exponent_ >= 0) {
        if (coefficient_ != 0) digits.append(static_cast<std::size_t>(exponent_), '0');
        return text + digits;
    }
    // With 15 × 10^-1 the point goes inside the digits and gives "1.5"; with 5 × 10^-3 there are
    // too few digits, so two zeros are padded and the text is "0.005".
    const auto fraction = static_cast<std::size_t>(-exponent_);
    if (digits.size() > fraction) {
        digits.insert(digits.size() - fraction, 1, '.');
        return text + digits;
    }
    return text + "0." + std::string(fraction - digits.size(), '0') + digits;
}

double Decimal::toDouble() const {
    const std::string text = toString();
    double value = 0;
    // from_chars is exact and, unlike strtod, ignores the C locale's decimal separator.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// powersOfTen[count] is the smallest number with count + 1 digits, so 125 passes 10 and 100, stops
// at 1000 and gives 3.
int Decimal::digitCount() const noexcept {
    const Int m = magnitude(coefficient_);
    int count = 1;
    while (count < maxDigits && m >= powersOfTen[static_cast<std::size_t>(count)]) ++count;
    return count;
}

Decimal Decimal::roundedHalfUp(int digits) const {
    // Rounding works on exponents: two digits after the point mean a target exponent of -2. A
    // negative argument rounds left of the point, so 150 with -2 gives 200.
    const std::int64_t target = -static_cast<std::int64_t>(digits);
    if (exponent_ >= target) return *this;
    const std::int64_t shift = target - exponent_;
    // Every coefficient is below half of 10^39: dropping 39 or more digits leaves zero.
    if (shift > maxDigits) return Decimal();
    const Int divisor = powersOfTen[static_cast<std::size_t>(shift)];
    // Division truncates toward zero, so the correction below steps away from zero by the sign.
    // For 0.125 and two digits, 125 / 10 leaves quotient 12 and remainder 5, which makes 13, or
    // 0.13.
    Int quotient = coefficient_ / divisor;
    const Int remainder = magnitude(coefficient_ % divisor);
    // Comparing with divisor - remainder avoids doubling the remainder, which could exceed 128
    // bits when the divisor is 10^38.
    if (remainder >= divisor - remainder) quotient += coefficient_ < 0 ? -1 : 1;
    return make(quotient, target, "rounding");
}

Decimal Decimal::quarter() const {
    // The three cases keep the coefficient as small as possible, so that large values still fit: 8
    // gives 2, 6 gives 3 × 5 = 15 with one more fraction digit (1.5), and 5 gives 125 with two
    // more (1.25).
    if (coefficient_ % 4 == 0) return make(coefficient_ / 4, exponent_, "quarter");
    if (coefficient_ % 2 == 0) return make(checkedMultiply(coefficient_ / 2, 5, "quarter"), exponent_ - 1, "quarter");
    return make(checkedMultiply(coefficient_, 25, "quarter"), std::int64_t{exponent_} - 2, "quarter");
}

Decimal Decimal::operator-() const { return make(-coefficient_, exponent_, "negation"); }

Decimal operator+(const Decimal& a, const Decimal& b) {
    // Zero has exponent 0, so aligning it with a value of a distant exponent, such as 10^100,
    // would throw below although the sum is simply the other operand.
    if (a.isZero()) return b;
    if (b.isZero()) return a;
    // Both coefficients are scaled to the smaller exponent: 1.5 + 0.25 becomes 150 + 25 = 175 with
    // exponent -2. At least one of the two shifts is 0.
    const int exponent = std::min(a.exponent_, b.exponent_);
    // A nonzero coefficient shifted by more than 38 digits cannot fit.
    const int shiftA = a.exponent_ - exponent;
    const int shiftB = b.exponent_ - exponent;
    if (shiftA > Decimal::maxDigits || shiftB > Decimal::maxDigits) throw DecimalOverflow("addition");
    const Int alignedA = checkedMultiply(a.coefficient_, powersOfTen[static_cast<std::size_t>(shiftA)], "addition");
    const Int alignedB = checkedMultiply(b.coefficient_, powersOfTen[static_cast<std::size_t>(shiftB)], "addition");
    return Decimal::make(checkedAdd(alignedA, alignedB, "addition"), exponent, "addition");
}

Decimal operator*(const Decimal& a, const Decimal& b) {
    return Decimal::make(checkedMultiply(a.coefficient_, b.coefficient_, "multiplication"),
                         std::int64_t{a.exponent_} + b.exponent_, "multiplication");
}

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
    const int signA = (a.coefficient_ > 0) - (a.coefficient_ < 0);
    const int signB = (b.coefficient_ > 0) - (b.coefficient_ < 0);
    if (signA != signB || signA == 0) return signA <=> signB;
    // Same sign, both nonzero: compare magnitudes by the position of the leading digit, then
    // digit by digit. With equal leading positions the aligned coefficient has at most 38 digits.
    std::strong_ordering byMagnitude = std::strong_ordering::equal;
    // The sum tells how many digits stand before the point: 150 is 15 × 10^1 and gives 3, 99.9 is
    // 999 × 10^-1 and gives 2, so 150 is larger without any scaling.
    const int leadA = a.digitCount() + a.exponent_;
    const int leadB = b.digitCount() + b.exponent_;
    if (leadA != leadB) {
        byMagnitude = leadA <=> leadB;
    } else {
        Int ma = magnitude(a.coefficient_);
        Int mb = magnitude(b.coefficient_);
        // Equal leading positions mean the exponents differ by at most 37, so the index stays
        // inside the table. For 1.5 against 1.25, 15 is scaled to 150 and compared with 125.
        if (a.exponent_ > b.exponent_) ma *= powersOfTen[static_cast<std::size_t>(a.exponent_ - b.exponent_)];
        if (b.exponent_ > a.exponent_) mb *= powersOfTen[static_cast<std::size_t>(b.exponent_ - a.exponent_)];
        byMagnitude = ma <=> mb;
    }
    // Of two negative numbers the one with the larger magnitude is smaller; comparing 0 with the
    // ordering reverses it.
    return signA > 0 ? byMagnitude : 0 <=> byMagnitude;
}

}  // namespace pavlune
