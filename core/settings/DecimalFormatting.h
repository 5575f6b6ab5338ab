#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "settings/Decimal.h"

namespace pavlune {

// A decimal in a locale's number format: decimal style, exactly `fractionDigits` digits after
// the separator with halves rounded away from zero, grouping on or off. The decimal's own text
// is what ICU formats, so no digit passes through a double. Nothing when ICU gives no text.
std::optional<std::string> formatDecimal(const Decimal& value, std::string_view localeIdentifier, int fractionDigits,
                                         bool grouping);

// Reads `text` with the locale's decimal number format. The whole text must be read: ICU by
// itself takes 12 from "12abc". Nothing for a text that is no finite number or that a Decimal
// cannot hold.
std::optional<Decimal> parseDecimal(std::string_view text, std::string_view localeIdentifier);

}  // namespace pavlune
