// Reading HTTP Basic credentials from an Authorization header.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "BasicCredentials.h"

namespace pavlune {
namespace {

TEST(BasicCredentialsTest, ReadsOnlyWellFormedBasicCredentials) {
    struct Case {
        std::string header;
        std::optional<BasicCredentials> expected;
    };
    const std::vector<Case> cases = {
        {"Basic cGF2bHVuZTpzZWNyZXQ=", BasicCredentials{"pavlune", "secret"}},       // pavlune:secret
        {"BASIC cGF2bHVuZTpzZWNyZXQ=", BasicCredentials{"pavlune", "secret"}},       // scheme in any case
        {"basic   cGF2bHVuZTpzZWNyZXQ=  ", BasicCredentials{"pavlune", "secret"}},   // blanks around
        {"Basic cGF2bHVuZTpzZTpjcmV0", BasicCredentials{"pavlune", "se:cret"}},      // pavlune:se:cret
        {"Basic OnNlY3JldA==", BasicCredentials{"", "secret"}},                     // :secret
        {"Basic dXNlcjo=", BasicCredentials{"user", ""}},                           // user:
        {"Basic w6lsw6h2ZTpwdw==", BasicCredentials{"\xC3\xA9l\xC3\xA8ve", "pw"}},  // UTF-8 user
        {"Bearer cGF2bHVuZTpzZWNyZXQ=", std::nullopt},
        {"BasiccGF2bHVuZTpzZWNyZXQ=", std::nullopt},     // no space after the scheme
        {"Basic", std::nullopt},
        {"Basic cGF2bHVuZTpzZWNyZXQ", std::nullopt},      // padding missing
        {"Basic cGF2bHVu ZTpzZWNyZXQ=", std::nullopt},    // nothing skipped inside
        {"Basic cGF2=bHVuZTpzZWNyZXQ=", std::nullopt},    // padding inside
        {"Basic cGF2bHVuZTpzZWNyZXR=", std::nullopt},    // bits set after the last byte
        {"Basic cGF2bHVuZQ==", std::nullopt},             // "pavlune": no colon
        {"Basic /zpzZWNyZXQ=", std::nullopt},             // not UTF-8
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(BasicCredentials::parse(c.header), c.expected);
    }
}

}  // namespace
}  // namespace pavlune
