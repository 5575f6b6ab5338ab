/*
 * Converts between Decimal and locale-formatted text by exchanging decimal text with ICU in both
 * directions. Formatting gives ICU the plain text of the value. Parsing lets ICU read the
 * localized input, asks it for the number as decimal text and rebuilds a Decimal from that. ICU
 * errors, input read only in part and values outside Decimal's limits come back as an empty
 * optional.
 */
#include "settings/DecimalFormatting.h"

#include <charconv>
#include <memory>

#include <unicode/fmtable.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/numfmt.h>
#include <unicode/parsepos.h>
#include <unicode/unistr.h>

namespace pavlune {

namespace {

// ICU's decimal text of a parsed number: plain ("1234.5") or scientific ("1E-6",
// "1.25E+29"), or "NaN" and "Infinity", which are no numbers here.
std::optional<Decimal> fromICUDecimalText(std::string_view text) {
    const auto e = text.find('E');
    // Without an "E" the position is npos and substr takes the whole text. "NaN" and "Infinity"
    // fail here at their first letter.
    const std::optional<Decimal> mantissa = Decimal::parse(text.substr(0, e));
    if (!mantissa || e == std::string_view::npos) return mantissa;
    std::string_view exponentText = text.substr(e + 1);
    // std::from_chars accepts a leading minus but no plus, so the plus of "1.25E+29" must go
    // first.
    if (!exponentText.empty() && exponentText.front() == '+') exponentText.remove_prefix(1);
    int exponent = 0;
    const auto [end, error] = std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
    if (error != std::errc() || end != exponentText.data() + exponentText.size()) return std::nullopt;
    if (exponent < -Decimal::maxExponent || exponent > Decimal::maxExponent) return std::nullopt;
    try {
        // The product can leave the range although the exponent passed the check: "1.25E-128"
        // needs 125 × 10^-130, and the overflow becomes an empty result.
        return *mantissa * Decimal(1, exponent);
    } catch (const DecimalOverflow&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> formatDecimal(const Decimal& value, std::string_view localeIdentifier, int fractionDigits,
                                         bool grouping) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(std::string(localeIdentifier).c_str());
    const std::string digits = value.toString();
    // Both ICU calls share one status, and a failure in the first carries through the second, so a
    // single test at the end covers the chain.
    const icu::UnicodeString formatted =
        icu::number::NumberFormatter::withLocale(locale)
            .precision(icu::number::Precision::fixedFraction(fractionDigits))
            .roundingMode(UNUM_ROUND_HALFUP)
            .grouping(grouping ? UNUM_GROUPING_AUTO : UNUM_GROUPING_OFF)
            .formatDecimal(icu::StringPiece(digits.data(), static_cast<int32_t>(digits.size())), status)
            .toString(status);
    if (U_FAILURE(status) || formatted.isEmpty()) return std::nullopt;
    std::string text;
    formatted.toUTF8String(text);
    return text;
}

std::optional<Decimal> parseDecimal(std::string_view text, std::string_view localeIdentifier) {
    const icu::UnicodeString input =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    if (input.isEmpty()) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(std::string(localeIdentifier).c_str());
    const std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(locale, UNUM_DECIMAL, status));
    if (U_FAILURE(status) || !format) return std::nullopt;
    icu::Formattable result;
    icu::ParsePosition position(0);
    format->parse(input, result, position);
    // ICU sets the error index, otherwise -1, when it reads nothing; on success the index is where
    // reading stopped, and it must be the end of the input.
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
    // The returned piece points into storage owned by result, so it has to be turned into a
    // Decimal before this function returns.
    const icu::StringPiece decimal = result.getDecimalNumber(status);
    if (U_FAILURE(status)) return std::nullopt;
    return fromICUDecimalText(std::string_view(decimal.data(), static_cast<std::size_t>(decimal.size())));
}

}  // namespace pavlune
