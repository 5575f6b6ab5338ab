#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "WholeNumber.h"

using namespace pavlune;

namespace {

struct WholeNumberCase {
    std::string_view text;
    std::optional<std::int64_t> value;
};

constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();

TEST(WholeNumber, ParsesSignedDecimalsWithin64BitsAndNothingElse) {
    const WholeNumberCase cases[] = {
        {"0", 0},
        {"42", 42},
        {"+42", 42},
        {"-42", -42},
        {"-0", 0},
        {"007", 7},
        {"9223372036854775807", highest},
        {"-9223372036854775808", lowest},
        {"9223372036854775808", std::nullopt},   // one past the largest
        {"-9223372036854775809", std::nullopt},  // one past the smallest
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1.0", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {"\xd9\xa1", std::nullopt},  // a digit, but not an ASCII one
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(parseWholeNumber(text), value) << '"' << text << '"';
}

}  // namespace
