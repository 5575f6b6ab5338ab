/*
 * Pins down Decimal as an exact number: strict parsing, equality and order by value, and
 * arithmetic that gives the exact result or throws DecimalOverflow. Many checks compare
 * toString(), which writes no exponent and no needless zeros, so they also show that results are
 * reduced. The limit behind many cases is 38 significant digits, where zeros at the end do not
 * count because the power of ten takes them up.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "DecimalText.h"
#include "settings/Decimal.h"

using namespace pavlune;

namespace {

using testing_support::dec;

// The largest whole number that uses up the 38 digits, so one further nonzero digit on either side
// is too many.
const std::string nines38(38, '9');

TEST(Decimal, ParsesOnlyPlainDecimalText) {
    const std::vector<std::pair<std::string, std::string>> accepted = {
        {"0.2", "0.2"},   {"0.20", "0.2"},     {"-1.25", "-1.25"}, {"007", "7"},     {"100", "100"},
        {"1.000", "1"},   {"-0", "0"},         {"0.000", "0"},     {"0.005", "0.005"},
        {nines38, nines38}, {"0." + std::string(36, '0') + "1", "0." + std::string(36, '0') + "1"},
    };
    for (const auto& [text, canonical] : accepted) {
        const std::optional<Decimal> value = Decimal::parse(text);
        ASSERT_TRUE(value.has_value()) << text;
        EXPECT_EQ(value->toString(), canonical) << text;
    }
    // Digits are required on both sides of a point, minus is the sole sign, and digits must be
    // ASCII: the fullwidth 1 is refused, as are spaces and exponents.
    for (const std::string text : {"", "-", "+1", "1.", ".5", "-.5", "1e3", " 1", "1 ", "1,5", "nan", "inf", "1.2.3",
                                   "--1", "0x10", "１", "1_000"}) {
        EXPECT_FALSE(Decimal::parse(text).has_value()) << text;
    }
    EXPECT_FALSE(Decimal::parse(nines38 + "9").has_value()) << "39 digits";
    // The value is just 0, but parsing counts the digits as written. The accepted 0.00…01 above
    // has exactly 38.
    EXPECT_FALSE(Decimal::parse("0." + std::string(38, '0')).has_value()) << "39 digits, all zeros";
}

TEST(Decimal, EqualByValueWhateverTheSpelling) {
    EXPECT_EQ(dec("1.50"), dec("1.5"));
    // The arguments are a whole number and a power of ten: 150 × 10^-2 and 15 × 10^-1 are both
    // 1.5.
    EXPECT_EQ(Decimal(150, -2), Decimal(15, -1));
    EXPECT_EQ(Decimal(5, 2), dec("500"));
    EXPECT_EQ(dec("-0.0"), Decimal());
    EXPECT_NE(dec("1.5"), dec("1.05"));
}

TEST(Decimal, OrdersAcrossSignsAndExponents) {
    const std::vector<Decimal> ascending = {dec("-" + nines38), dec("-10"), dec("-1.5"), dec("-1"), dec("-0.001"),
                                            Decimal(),          dec("0.001"), dec("0.0011"), dec("0.01"), dec("0.999"),
                                            dec("1"),           dec("1.5"),   dec("9.99"),   dec("10"),  Decimal(1, 37),
                                            dec(nines38)};
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            // The list rises strictly, so the order of two indexes is the order expected of their
            // values. Each pair is compared both ways round, and each value with itself.
            EXPECT_EQ(ascending[i] <=> ascending[j], i <=> j) << ascending[i].toString() << " vs " << ascending[j].toString();
        }
    }
}

TEST(Decimal, AddsAndMultipliesExactly) {
    EXPECT_EQ((dec("0.1") + dec("0.2")).toString(), "0.3");
    // In doubles this product comes out just below 100.5.
    EXPECT_EQ((dec("1.005") * Decimal(100)).toString(), "100.5");
    EXPECT_EQ((dec("0.15") * Decimal(3)).toString(), "0.45");
    EXPECT_EQ((dec("1.5") + dec("-1.5")).toString(), "0");
    EXPECT_EQ((dec("1000") + dec("0.001")).toString(), "1000.001");
    EXPECT_EQ((-dec("2.5")).toString(), "-2.5");
    constexpr std::int64_t big = std::numeric_limits<std::int64_t>::max();
    // The product has exactly 38 digits, so it just fits, though it is far beyond 64 bits.
    EXPECT_EQ((Decimal(big) * Decimal(big)).toString(), "85070591730234615847396907784232501249");
}

TEST(Decimal, OverflowIsReportedNeverWrapped) {
    const Decimal largest = dec(nines38);
    EXPECT_THROW(largest + Decimal(1, -1), DecimalOverflow);  // 39 significant digits
    EXPECT_THROW(largest * largest, DecimalOverflow);
    EXPECT_THROW(largest * Decimal(11), DecimalOverflow);
    // The digits would run from 10^37 down to 10^-37, which makes 75 places.
    EXPECT_THROW(Decimal(1, 37) + Decimal(1, -37), DecimalOverflow);  // not exact in 38 digits
    EXPECT_THROW(largest.quarter(), DecimalOverflow);                 // × 25 needs 40 digits
    EXPECT_THROW(Decimal(1, Decimal::maxExponent + 1), DecimalOverflow);
    // Ten is 1 × 10^1 once reduced, so the power goes one past the maximum although the digits
    // would fit.
    EXPECT_THROW(Decimal(1, Decimal::maxExponent) * Decimal(10), DecimalOverflow);
    // Trailing zeros are no digits: 99…9 × 10 is still 38 digits.
    EXPECT_EQ((largest * Decimal(10)).toString(), nines38 + "0");
    // 5 + 5 gives 10 × 10^37, reduced to 1 × 10^38: 39 characters of text, but one significant
    // digit.
    EXPECT_EQ((Decimal(5, 37) + Decimal(5, 37)).toString(), "1" + std::string(38, '0'));
}

TEST(Decimal, RoundsHalvesAwayFromZero) {
    struct Case {
        const char* value;
        int digits;
        const char* rounded;
    };
    // The digits count places after the point, and a negative count rounds left of it: 1250 to -2
    // gives 1300. Fewer places than asked for are not padded, and -0.004 becomes 0 without a sign.
    for (const Case& c : std::vector<Case>{{"1.005", 2, "1.01"},
                                           {"0.285", 2, "0.29"},
                                           {"0.125", 2, "0.13"},
                                           {"-0.125", 2, "-0.13"},
                                           {"0.1249", 2, "0.12"},
                                           {"12.5", 0, "13"},
                                           {"12.49", 0, "12"},
                                           {"999.995", 2, "1000"},
                                           {"0.004", 2, "0"},
                                           {"-0.004", 2, "0"},
                                           {"1.5", 3, "1.5"},
                                           {"1250", -2, "1300"},
                                           {"0.5", 0, "1"}}) {
        EXPECT_EQ(dec(c.value).roundedHalfUp(c.digits).toString(), c.rounded) << c.value << " to " << c.digits;
    }
    EXPECT_EQ(dec("0." + std::string(36, '0') + "5").roundedHalfUp(0).toString(), "0");
    // The unit is 10^38 here, and the value is almost one whole unit, so it rounds up. With -39 it
    // is under a tenth of a unit and gives 0.
    EXPECT_EQ(dec(nines38).roundedHalfUp(-38).toString(), "1" + std::string(38, '0'));
    EXPECT_EQ(dec(nines38).roundedHalfUp(-39).toString(), "0");
}

TEST(Decimal, QuarterIsExact) {
    // A quarter is the value times 25 with the point moved two places: 7 gives 175 and so 1.75.
    for (const auto& [value, quarter] : std::vector<std::pair<const char*, const char*>>{
             {"1000", "250"}, {"7", "1.75"}, {"0.3", "0.075"}, {"0.02", "0.005"}, {"2", "0.5"}, {"-1", "-0.25"}, {"0", "0"}}) {
        EXPECT_EQ(dec(value).quarter().toString(), quarter) << value;
    }
}

TEST(Decimal, WritesPlainTextWithoutExponent) {
    EXPECT_EQ(Decimal(5, 2).toString(), "500");
    EXPECT_EQ(Decimal(5, -3).toString(), "0.005");
    EXPECT_EQ(Decimal(-125, -2).toString(), "-1.25");
    EXPECT_EQ(Decimal(1, 20).toString(), "100000000000000000000");
    EXPECT_EQ(Decimal().toString(), "0");
    EXPECT_DOUBLE_EQ(dec("0.005").toDouble(), 0.005);
    EXPECT_DOUBLE_EQ(dec("-1234.5").toDouble(), -1234.5);
}

}  // namespace
