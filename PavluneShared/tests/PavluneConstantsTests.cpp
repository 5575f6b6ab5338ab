#include <gtest/gtest.h>

#include "PathSafety.h"
#include "PavluneConstants.h"
#include "SecureRandom.h"

using namespace pavlune;
namespace C = PavluneConstants;

TEST(PavluneConstants, CodeSigningRequirementText) {
    EXPECT_EQ(C::codeSigningRequirement(C::daemonLabel),
              "identifier \"com.brelwick.quoddle.printerd\" and anchor apple generic and "
              "certificate leaf[subject.OU] = \"7KD4Q2XW9M\"");
    EXPECT_FALSE(CodeSignature::currentTeamIdentifier().has_value());
}

TEST(PavluneConstants, FoldersAndDerivedAddresses) {
    EXPECT_EQ(C::daemonConfigURL(), "/var/lib/pavlune/printerd.json");
    EXPECT_EQ(C::daemonSpoolDirectory(), "/var/lib/pavlune/Spool");
    EXPECT_EQ(C::daemonLogDirectory(), "/var/log/pavlune");
    EXPECT_EQ(C::apiBaseURL(), C::productionAPIBaseURL());
    EXPECT_EQ(C::appleSignInRedirectURI(), C::apiBaseURL() + "login/apple/callback");
    EXPECT_EQ(C::openDownloaderURL(), "pavlune-printer://downloader");
    EXPECT_EQ(C::serviceStatusURL(), C::websiteURL() + "status");
    EXPECT_EQ(C::printerDisplayNameEnglish, C::printerMakeAndModel);
    EXPECT_EQ(C::ippAuthUser, C::appleSignInCallbackScheme);
}

TEST(PathSafety, ComponentsAndJobIdentifiers) {
    for (const char* bad : {"", ".", "..", "a/b", "/"}) EXPECT_FALSE(isSafePathComponent(bad)) << bad;
    EXPECT_FALSE(isSafePathComponent(std::string_view("a\0b", 3)));
    EXPECT_FALSE(isSafePathComponent(std::string(256, 'a')));
    EXPECT_TRUE(isSafePathComponent("..a"));
    EXPECT_TRUE(isLowercaseUUID("0f8fad5b-d9cb-469f-a165-70867728950e"));
    EXPECT_FALSE(isLowercaseUUID("0F8FAD5B-D9CB-469F-A165-70867728950E"));
    EXPECT_FALSE(isLowercaseUUID("../../../../etc/passwd-aaaaaaaaaaaaaaaa"));
    EXPECT_FALSE(isLowercaseUUID("0f8fad5b-d9cb-469f-a165-70867728950"));
}

TEST(SecureRandom, UUIDsAreVersionFourInTheDaemonsForm) {
    const std::string a = randomUUID();
    EXPECT_TRUE(isLowercaseUUID(a)) << a;
    EXPECT_EQ(a[14], '4');
    EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
    EXPECT_NE(a, randomUUID());
}
