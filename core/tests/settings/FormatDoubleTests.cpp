/*
 * Checks that formatDouble() gives whole numbers such as -3 one decimal place, adds none to
 * exponent forms such as 1e+20 or to inf, and writes a third with sixteen digits.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "settings/FormatDouble.h"

using pavlune::formatDouble;

TEST(FormatDouble, WholeNumbersKeepOneDecimalPlace) {
    const std::vector<std::pair<double, std::string>> cases{
        {1.0, "1.0"},
        {0.0, "0.0"},
        {-3.0, "-3.0"},
        {2024.0, "2024.0"},
        {1.5, "1.5"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {1e20, "1e+20"},
        {1e-7, "1e-07"},
        {std::numeric_limits<double>::infinity(), "inf"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(formatDouble(value), text) << text;
}
