/*
 * Feeds small JSON bodies to EulaAgreement::fromJson: numbers are kept, absent or null fields
 * become empty optionals, and wrongly typed or non-object bodies raise JsonError.
 */
#include <gtest/gtest.h>

#include <optional>

#include "Json.h"
#include "eula/EulaAgreement.h"

using namespace pavlune;

namespace {

TEST(EulaAgreement, ReadsVersionAndAcceptanceTime) {
    const auto agreement = EulaAgreement::fromJson(R"({"version":1,"agreedAt":1700000000123,"other":"x"})");
    EXPECT_EQ(agreement, (EulaAgreement{1.0, 1700000000123}));
    EXPECT_EQ(EulaAgreement::fromJson(R"({"version":1.5})").version, 1.5);
}

TEST(EulaAgreement, MissingOrNullFieldsAreAbsent) {
    EXPECT_EQ(EulaAgreement::fromJson("{}"), (EulaAgreement{std::nullopt, std::nullopt}));
    EXPECT_EQ(EulaAgreement::fromJson(R"({"version":null,"agreedAt":5})"), (EulaAgreement{std::nullopt, 5}));
}

TEST(EulaAgreement, RefusesBadBodies) {
    // The version may be fractional but agreedAt must be whole. 9223372036854775808 is one above
    // the largest signed 64-bit value, so it must be refused, not wrapped.
    for (const char* body : {R"({"agreedAt":1.5})", R"({"agreedAt":"1700000000000"})", R"({"agreedAt":true})",
                             R"({"agreedAt":9223372036854775808})", R"({"version":"1"})", R"({"version":true})",
                             "[]", "null", "not json"}) {
        EXPECT_THROW(EulaAgreement::fromJson(body), JsonError) << body;
    }
}

}  // namespace
