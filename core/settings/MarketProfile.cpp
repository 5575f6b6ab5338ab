/*
 * Keeps a fixed table of markets, selects one, and writes and reads money amounts by its rules.
 * Selection runs from the environment's locale name through its region code to a table lookup with
 * a fallback. Typed costs go through the locale's parser or a plain decimal one, then a range test
 * and rounding. The references handed out point into a static table that is never changed after it
 * is built.
 */
#include "settings/MarketProfile.h"

#include <cstdlib>

#include <unicode/locid.h>

#include "settings/DecimalFormatting.h"
#include "TrimBlanks.h"

namespace pavlune {

namespace {

// Amounts are passed as text so that 0.15 is held exactly and never goes through a double. Each
// must be text that Decimal::parse accepts, because the results are dereferenced without a test.
MarketProfile profile(std::string region, std::string currency, std::string prefix, std::string locale,
                      std::string_view defaultCost, std::string_view step, std::string_view maximum,
                      int fractionDigits) {
    return MarketProfile{std::move(region),
                         std::move(currency),
                         std::move(prefix),
                         std::move(locale),
                         *Decimal::parse(defaultCost),
                         *Decimal::parse(step),
                         *Decimal::parse(maximum),
                         fractionDigits};
}

// The region of a POSIX locale name such as "de_CH.UTF-8" or "sr_RS@latin"; none for "C",
// "POSIX" or a name without a region.
std::optional<std::string> regionOfLocaleName(std::string_view name) {
    // Cuts off the encoding and the modifier, so "de_CH.UTF-8" becomes "de_CH"; a name with
    // neither stays whole.
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
    const icu::Locale locale(std::string(name).c_str());
    const std::string country = locale.getCountry();
    if (locale.isBogus() || country.empty()) return std::nullopt;
    return country;
}

}  // namespace

const std::map<std::string, MarketProfile, std::less<>>& MarketProfile::all() {
    // The initializer of a static local runs once, even when several threads make the first call
    // together.
    static const std::map<std::string, MarketProfile, std::less<>> table = [] {
        std::map<std::string, MarketProfile, std::less<>> markets;
        for (const MarketProfile& market : {
                 profile("JP", "JPY", "\u00A5", "ja_JP", "15", "1", "999", 0),
                 profile("US", "USD", "$", "en_US", "0.15", "0.01", "9.99", 2),
                 profile("CA", "CAD", "CA$", "en_CA", "0.20", "0.01", "9.99", 2),
                 profile("AU", "AUD", "A$", "en_AU", "0.25", "0.01", "9.99", 2),
                 profile("NZ", "NZD", "NZ$", "en_NZ", "0.30", "0.01", "9.99", 2),
                 profile("CH", "CHF", "CHF ", "de_CH", "0.20", "0.01", "9.99", 2),
                 profile("TW", "TWD", "NT$", "zh_TW", "5", "1", "99", 0),
                 profile("MY", "MYR", "RM ", "ms_MY", "0.40", "0.01", "9.99", 2),
                 profile("SG", "SGD", "S$", "en_SG", "0.20", "0.01", "9.99", 2),
             }) {
            // The key is taken from the profile itself, so the two cannot differ. With a repeated
            // region code emplace would keep the first row.
            markets.emplace(market.regionCode, market);
        }
        return markets;
    }();
    return table;
}

const MarketProfile& MarketProfile::resolve(std::optional<std::string_view> regionCode) {
    const auto& markets = all();
    if (regionCode) {
        std::string code(*regionCode);
        // Only ASCII letters are raised, independent of the process locale: "jp" finds "JP".
        for (char& c : code) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        if (const auto it = markets.find(code); it != markets.end()) return it->second;
    }
    // The "US" row must stay in the table, since this lookup is dereferenced without a test.
    return markets.find("US")->second;
}

const MarketProfile& MarketProfile::current() {
    // POSIX order for the money category: an English interface with LC_MONETARY=ja_JP.UTF-8
    // is the yen market. An empty variable counts as unset.
    for (const char* variable : {"LC_ALL", "LC_MONETARY", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || value[0] == '\0') continue;
        const std::optional<std::string> region = regionOfLocaleName(value);
        // The first variable that is not empty decides, even if it names no region: LC_ALL=C with
        // LANG=ja_JP.UTF-8 gives the United States, not Japan.
        return region ? resolve(*region) : resolve(std::nullopt);
    }
    return resolve(std::nullopt);
}

std::string MarketProfile::formatNumber(const Decimal& value, bool grouping) const {
    return formatDecimal(value, numberLocaleIdentifier, fractionDigits, grouping).value_or(value.toString());
}

std::string MarketProfile::formatCurrency(const Decimal& value) const {
    return currencyPrefix + formatNumber(value, true);
}

Decimal MarketProfile::clampPrintCost(const Decimal& value) const {
    const Decimal zero;
    // Bounding comes before rounding. Each maximum in the table has no more fraction digits than
    // its market shows, so rounding cannot lift a value above it: 9.996 in the US market is first
    // bounded to 9.99 and stays there.
    const Decimal bounded = value < zero ? zero : (value > printCostMaximum ? printCostMaximum : value);
    return bounded.roundedHalfUp(fractionDigits);
}

std::optional<Decimal> MarketProfile::parsePrintCost(std::string_view text) const {
    // Spaces and tabs only: a line break is not trimmed.
    const std::string_view trimmed = trimSpacesAndTabs(text);
    if (trimmed.empty()) return std::nullopt;

    std::optional<Decimal> number = parseDecimal(trimmed, numberLocaleIdentifier);
    // Runs only when the locale's parser did not accept the whole text. "0,15" would then be read
    // as 0.15, while "1,234.5" turns into "1.234.5" and is refused for its second point.
    if (!number) {
        std::string withPoints(trimmed);
        for (char& c : withPoints) {
            if (c == ',') c = '.';
        }
        number = Decimal::parse(withPoints);
    }
    // A value out of range is refused and not moved to the limit, so the clamp below only rounds:
    // 0.155 becomes 0.16 with two fraction digits.
    if (!number || *number < Decimal() || *number > printCostMaximum) return std::nullopt;
    return clampPrintCost(*number);
}

}  // namespace pavlune
