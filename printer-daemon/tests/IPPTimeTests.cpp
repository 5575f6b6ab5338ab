#include <gtest/gtest.h>

#include <limits>

#include "IPPTime.h"

using namespace pavlune;
using namespace std::chrono;

TEST(IPPTimeTest, WholeSecondsSinceStartPlusOne) {
    const system_clock::time_point start = sys_days{2026y / March / 1} + 9h;
    using Limits = std::numeric_limits<std::int32_t>;
    const std::pair<system_clock::duration, std::int32_t> cases[] = {
        {0s, 1},
        {400ms, 1},
        {999ms, 1},
        {1s, 2},
        {2900ms, 3},
        {-500ms, 1},  // cut toward zero
        {-1500ms, 0},
        {-2s, -1},
        {hours(24 * 365 * 100), Limits::max()},
        {-hours(24 * 365 * 100), Limits::min()},
    };
    for (const auto& [offset, expected] : cases) {
        EXPECT_EQ(ippSeconds(start, start + offset), expected) << duration_cast<milliseconds>(offset).count();
    }
}

TEST(IPPTimeTest, ClockExtremesDoNotOverflow) {
    using Limits = std::numeric_limits<std::int32_t>;
    EXPECT_EQ(ippSeconds(system_clock::time_point::min(), system_clock::time_point::max()), Limits::max());
    EXPECT_EQ(ippSeconds(system_clock::time_point::max(), system_clock::time_point::min()), Limits::min());
}
