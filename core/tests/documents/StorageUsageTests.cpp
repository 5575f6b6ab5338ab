/*
 * Checks the reading of storage figures from JSON and the ratio and warning computed from used and
 * limit. The display cases are a table in which each row runs as a test of its own.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "Json.h"
#include "documents/StorageDisplayState.h"
#include "documents/StorageUsage.h"

using namespace pavlune;

namespace {

TEST(StorageUsage, ReadsAllFieldsAndNeedsOnlyTotal) {
    EXPECT_EQ(StorageUsage::fromJson(
                  R"({"totalBytes":100,"currentVersionBytes":60,"oldVersionBytes":40,"objectCount":3,"versionCount":5})"),
              (StorageUsage{100, 60, 40, 3, 5}));
    // The highest 64-bit value must arrive exactly, which a detour through double would not allow.
    // A null optional field counts as absent.
    EXPECT_EQ(StorageUsage::fromJson(R"({"totalBytes":9223372036854775807,"objectCount":null})"),
              (StorageUsage{std::numeric_limits<std::int64_t>::max(), std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
}

TEST(StorageUsage, RefusesBadBodies) {
    // An optional field may be missing, but with a wrong type it fails the whole body; null is
    // refused for "totalBytes". -9223372036854775809 is one below the 64-bit range.
    for (const char* body : {"{}", R"({"totalBytes":null})", R"({"totalBytes":1.5})", R"({"totalBytes":"1"})",
                             R"({"totalBytes":1,"versionCount":2.5})", R"({"totalBytes":1,"oldVersionBytes":"2"})",
                             R"({"totalBytes":-9223372036854775809})", "[]"}) {
        EXPECT_THROW(StorageUsage::fromJson(body), JsonError) << body;
    }
}

struct DisplayCase {
    std::int64_t used;
    std::int64_t limit;
    double ratio;
    bool almostFull;
};

class StorageDisplay : public testing::TestWithParam<DisplayCase> {};

TEST_P(StorageDisplay, RatioAndWarning) {
    const auto& c = GetParam();
    const StorageDisplayState state{c.used, c.limit};
    // Allows a few units of rounding, which suits rows like 0.899; the row at 0.9 needs more, as
    // the exact check further down shows.
    EXPECT_DOUBLE_EQ(state.ratio(), c.ratio);
    EXPECT_EQ(state.isAlmostFull(), c.almostFull);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StorageDisplay,
    testing::Values(DisplayCase{900, 1000, 0.9, true},          // exactly the warning ratio
                    DisplayCase{899, 1000, 0.899, false},       // one byte below
                    DisplayCase{9'000'000'000, 10'000'000'000, 0.9, true},
                    DisplayCase{1500, 1000, 1.0, true},         // over the limit is capped
                    DisplayCase{500, 0, 0.0, false},            // no limit known
                    DisplayCase{500, -1, 0.0, false},
                    DisplayCase{0, 1000, 0.0, false},
                    DisplayCase{-100, 1000, -0.1, false}));     // no lower bound

TEST(StorageDisplayState, WarningRatioIsNineTenths) {
    EXPECT_EQ(StorageDisplayState::warningRatio, 0.9);
    // At 900 of 1000 the ratio must reach warningRatio; a result one step lower would hold back
    // the warning.
    EXPECT_EQ((StorageDisplayState{900, 1000}.ratio()), 0.9);  // exact, not merely close
    EXPECT_EQ((StorageDisplayState{1, 2}), (StorageDisplayState{1, 2}));
    EXPECT_NE((StorageDisplayState{1, 2}), (StorageDisplayState{1, 3}));
}

}  // namespace
