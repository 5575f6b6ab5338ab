/*
 * Checks that systemUserID gives a uid for a known account and nullopt for other names.
 */
#include <gtest/gtest.h>

#include <string>

#include "UserDirectory.h"

namespace pavlune {
namespace {

TEST(UserDirectoryTest, FindsLoginNamesInTheSystemDatabase) {
    EXPECT_EQ(systemUserID("root"), 0u);
    EXPECT_EQ(systemUserID("pavlune-no-such-account"), std::nullopt);
}

TEST(UserDirectoryTest, EmptyNamesAndNamesWithANulAreNoAccount) {
    EXPECT_EQ(systemUserID(""), std::nullopt);
    // The C interface would read both as "root".
    EXPECT_EQ(systemUserID(std::string("root\0", 5)), std::nullopt);
    // Without the length 9, the string would end at the NUL, as plain "root".
    EXPECT_EQ(systemUserID(std::string("root\0evil", 9)), std::nullopt);
    // Has size 1, so a check for emptiness alone would miss it.
    EXPECT_EQ(systemUserID(std::string(1, '\0')), std::nullopt);
}

}  // namespace
}  // namespace pavlune
