#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "settings/Decimal.h"

namespace pavlune {

// A market of the savings display: its currency, how amounts are written, the default per-page
// print cost and the limits of the unit-price editor.
struct MarketProfile {
    std::string regionCode;              // "JP": two capitals, the key of the table
    std::string currencyCode;            // ISO 4217
    std::string currencyPrefix;          // put before an amount, spaces included
    std::string numberLocaleIdentifier;  // whose number format amounts use
    Decimal defaultPrintCostPerPage;
    Decimal printCostStep;
    Decimal printCostMaximum;
    int fractionDigits = 0;

    bool operator==(const MarketProfile&) const = default;

    // The nine supported markets by region code, built once.
    static const std::map<std::string, MarketProfile, std::less<>>& all();
    // The profile of a region code in any letter case; no code, or one outside the table, gives
    // the United States.
    static const MarketProfile& resolve(std::optional<std::string_view> regionCode);
    // The profile of the region of the locale that governs money: LC_ALL, else LC_MONETARY,
    // else LANG ("C", "POSIX" or none give the United States). Read anew on every call.
    static const MarketProfile& current();

    // The value in the market's number format with exactly `fractionDigits` fraction digits,
    // halves rounded up; the plain decimal text when ICU gives none.
    std::string formatNumber(const Decimal& value, bool grouping) const;
    // The prefix, then the grouped number: "¥1,235", "CHF 1’234.50".
    std::string formatCurrency(const Decimal& value) const;
    // Within 0 … printCostMaximum, rounded to `fractionDigits` digits, halves up.
    Decimal clampPrintCost(const Decimal& value) const;
    // The user's typed cost: the market's number format, else the text with "," read as ".";
    // nothing for no number or one outside 0 … printCostMaximum, else the clamped cost.
    std::optional<Decimal> parsePrintCost(std::string_view text) const;
};

}  // namespace pavlune
