#include <gtest/gtest.h>

#include <string>

#include "UserAccount.h"

using namespace pavlune;

namespace {

TEST(UserAccount, FindsLoginNamesInTheSystemDatabase) {
    EXPECT_EQ(lookUpUser("root"), (UserAccount{0, 0}));
    EXPECT_EQ(lookUpUser("pavlune-no-such-account"), std::nullopt);
}

TEST(UserAccount, EmptyNamesAndNamesWithANulAreNoAccount) {
    EXPECT_EQ(lookUpUser(""), std::nullopt);
    // The C interface would read these as "root".
    EXPECT_EQ(lookUpUser(std::string("root\0", 5)), std::nullopt);
    EXPECT_EQ(lookUpUser(std::string("root\0evil", 9)), std::nullopt);
    EXPECT_EQ(lookUpUser(std::string(1, '\0')), std::nullopt);
}

}  // namespace
