/*
 * Fixes what a market means for money: the table of markets, how a region is picked from a code or
 * from the locale variables, and how amounts are written, limited and read. resolve() and
 * current() both end in a profile, whose locale, maximum and digits then steer its own methods.
 * Outlying amounts are treated in two ways: clampPrintCost() moves them to the nearest limit,
 * while parsePrintCost() refuses them. Amounts stay Decimal throughout, so no rounding error of a
 * double can creep in.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "DecimalText.h"
#include "settings/Decimal.h"
#include "settings/DecimalFormatting.h"
#include "settings/MarketProfile.h"
#include "ScopedVariable.h"

using namespace pavlune;

namespace {

using testing_support::dec;

const MarketProfile& market(const char* region) { return MarketProfile::resolve(region); }

TEST(MarketProfile, TableHoldsTheNineMarkets) {
    struct Row {
        const char *region, *currency, *prefix, *locale, *cost, *step, *maximum;
        int digits;
    };
    const std::vector<Row> rows = {
        {"JP", "JPY", "\u00A5", "ja_JP", "15", "1", "999", 0},      {"US", "USD", "$", "en_US", "0.15", "0.01", "9.99", 2},
        {"CA", "CAD", "CA$", "en_CA", "0.20", "0.01", "9.99", 2},   {"AU", "AUD", "A$", "en_AU", "0.25", "0.01", "9.99", 2},
        {"NZ", "NZD", "NZ$", "en_NZ", "0.30", "0.01", "9.99", 2},   {"CH", "CHF", "CHF ", "de_CH", "0.20", "0.01", "9.99", 2},
        {"TW", "TWD", "NT$", "zh_TW", "5", "1", "99", 0},           {"MY", "MYR", "RM ", "ms_MY", "0.40", "0.01", "9.99", 2},
        {"SG", "SGD", "S$", "en_SG", "0.20", "0.01", "9.99", 2},
    };
    // Checked first because the loop below goes by the rows, and would not notice an extra market
    // in the table.
    ASSERT_EQ(MarketProfile::all().size(), rows.size());
    for (const Row& row : rows) {
        EXPECT_EQ(MarketProfile::all().at(row.region),
                  (MarketProfile{row.region, row.currency, row.prefix, row.locale, dec(row.cost), dec(row.step),
                                 dec(row.maximum), row.digits}))
            << row.region;
    }
}

TEST(MarketProfile, ResolvesCodesInAnyCaseAndFallsBackToUS) {
    EXPECT_EQ(MarketProfile::resolve("jp").regionCode, "JP");
    EXPECT_EQ(MarketProfile::resolve("Ch").regionCode, "CH");
    // An unknown code, an empty one and none at all are treated alike.
    for (const std::optional<std::string_view> code :
         {std::optional<std::string_view>("GB"), std::optional<std::string_view>(""), std::optional<std::string_view>()}) {
        EXPECT_EQ(MarketProfile::resolve(code).regionCode, "US");
    }
}

TEST(MarketProfile, CurrentFollowsThePosixOrderForMoney) {
    struct Case {
        const char *all, *monetary, *lang, *region;
    };
    // LC_ALL goes before LC_MONETARY, and that before LANG. An empty variable counts as unset, so
    // the sixth case falls through to TW. "C.UTF-8" is set, however, and settles the matter: it
    // names no region, so US results although LC_MONETARY says Japan. A region outside the table,
    // such as GB, gives US as well.
    for (const Case& c : std::vector<Case>{
             {nullptr, "de_CH.UTF-8", "en_US.UTF-8", "CH"},
             {nullptr, nullptr, "C", "US"},
             {nullptr, "ja_JP.UTF-8", "en_GB.UTF-8", "JP"},
             {"en_AU.UTF-8", "ja_JP.UTF-8", "de_CH.UTF-8", "AU"},
             {"C.UTF-8", "ja_JP.UTF-8", nullptr, "US"},
             {"", "", "zh_TW.UTF-8", "TW"},
             {nullptr, nullptr, "en_GB.UTF-8", "US"},
             {nullptr, nullptr, "sr_RS@latin", "US"},
             {nullptr, nullptr, "ms_MY", "MY"},
             {nullptr, nullptr, "POSIX", "US"},
             {nullptr, nullptr, "de", "US"},
             {nullptr, nullptr, nullptr, "US"},
         }) {
        ScopedVariable all("LC_ALL", c.all);
        ScopedVariable monetary("LC_MONETARY", c.monetary);
        ScopedVariable lang("LANG", c.lang);
        EXPECT_EQ(MarketProfile::current().regionCode, c.region)
            << (c.all ? c.all : "-") << " " << (c.monetary ? c.monetary : "-") << " " << (c.lang ? c.lang : "-");
    }
}

TEST(MarketProfile, FormatsMoneyExactlyInTheMarketsFormat) {
    EXPECT_EQ(market("JP").formatCurrency(dec("1234.5")), "\u00A51,235");
    EXPECT_EQ(market("CH").formatCurrency(dec("1234.5")), "CHF 1\u2019234.50");
    EXPECT_EQ(market("US").formatCurrency(dec("0.2")), "$0.20");
    EXPECT_EQ(market("MY").formatCurrency(dec("0.4")), "RM 0.40");
    EXPECT_EQ(market("US").formatNumber(dec("1234567.891"), true), "1,234,567.89");
    // The flag turns off the grouping marks alone; the market's two decimal places stay, even for
    // whole numbers.
    EXPECT_EQ(market("US").formatNumber(dec("1234567.891"), false), "1234567.89");
    EXPECT_EQ(market("CH").formatNumber(dec("1234567"), false), "1234567.00");
    // Rounding to the even neighbour would give 4 here.
    EXPECT_EQ(market("TW").formatNumber(dec("4.5"), true), "5");
    // Halves round up on the decimal itself; through a double 1.005 and 0.285 would round down.
    EXPECT_EQ(market("US").formatNumber(dec("1.005"), true), "1.01");
    EXPECT_EQ(market("US").formatNumber(dec("0.285"), true), "0.29");
    // Twenty-three digits are more than a double can hold, so the text must come from the decimal
    // itself.
    EXPECT_EQ(market("US").formatNumber(dec("12345678901234567890.125"), true), "12,345,678,901,234,567,890.13");
}

TEST(MarketProfile, ClampsToZeroAndTheMaximumThenRounds) {
    struct Case {
        const char *region, *value, *clamped;
    };
    // Values outside the limits take the limit: 9.994 is above 9.99 and becomes 9.99, and -0.4
    // becomes 0. Values inside are rounded to the market's digits, so 12.5 yen gives 13.
    for (const Case& c : std::vector<Case>{{"US", "-1", "0"},
                                           {"US", "10.005", "9.99"},
                                           {"US", "0.125", "0.13"},
                                           {"US", "1.005", "1.01"},
                                           {"US", "0.285", "0.29"},
                                           {"US", "9.994", "9.99"},
                                           {"JP", "1000", "999"},
                                           {"JP", "12.5", "13"},
                                           {"TW", "-0.4", "0"}}) {
        EXPECT_EQ(market(c.region).clampPrintCost(dec(c.value)).toString(), c.clamped) << c.region << " " << c.value;
    }
}

TEST(MarketProfile, ParsesTypedCosts) {
    struct Case {
        const char *region, *text;
        std::optional<const char*> cost;
    };
    // The range is checked on the value as typed, before rounding: -0.001 is refused although it
    // would round to 0, and 9.995 because it exceeds 9.99. Spaces and tabs around the number are
    // ignored. The reading of a comma as a point has its bounds: "1,000" in Japan must not pass as
    // 1.
    for (const Case& c : std::vector<Case>{
             {"US", " 0.25 ", "0.25"},
             {"US", "\t1.5\t", "1.5"},
             {"US", "0.125", "0.13"},
             {"US", "1,5", "1.5"},  // not the US format, read with "," as "."
             {"US", "10", std::nullopt},
             {"US", "9.995", std::nullopt},
             {"US", "-1", std::nullopt},
             {"US", "-0.001", std::nullopt},
             {"US", "12abc", std::nullopt},
             {"US", "abc", std::nullopt},
             {"US", "", std::nullopt},
             {"US", "   ", std::nullopt},
             {"US", "0.2\n", std::nullopt},  // line breaks are not trimmed
             {"US", "NaN", std::nullopt},
             {"JP", "12.6", "13"},
             {"JP", "1000", std::nullopt},
             {"JP", "1,000", std::nullopt},
             {"JP", "999", "999"},
             {"CH", "0,20", "0.2"},
             {"CH", "0.2", "0.2"},
             {"TW", "99", "99"},
         }) {
        const std::optional<Decimal> parsed = market(c.region).parsePrintCost(c.text);
        // Must stop the test on a mismatch, since *c.cost below may be read only if a cost is
        // expected.
        ASSERT_EQ(parsed.has_value(), c.cost.has_value()) << c.region << " '" << c.text << "'";
        if (parsed) {
            EXPECT_EQ(parsed->toString(), *c.cost) << c.region << " '" << c.text << "'";
        }
    }
}

TEST(DecimalFormatting, ReadsScientificAnswersOfTheParser) {
    // ICU reports small and large parsed numbers in scientific form.
    EXPECT_EQ(parseDecimal("0.000001", "en_US").value().toString(), "0.000001");
    // Thirty digits come back unchanged, which they would not if the parser's answer passed
    // through a double.
    EXPECT_EQ(parseDecimal("123456789012345678901234567890", "en_US").value().toString(),
              "123456789012345678901234567890");
    EXPECT_EQ(parseDecimal("1,234.5", "en_US").value().toString(), "1234.5");
    // The grouping mark is that of the locale given, here the Swiss apostrophe.
    EXPECT_EQ(parseDecimal("1\u2019234.5", "de_CH").value().toString(), "1234.5");
    // Infinity and 1e400 come back as an empty result, not as a DecimalOverflow that callers would
    // have to catch.
    EXPECT_FALSE(parseDecimal("\u221E", "en_US").has_value());
    EXPECT_FALSE(parseDecimal("1e400", "en_US").has_value());
}

}  // namespace
