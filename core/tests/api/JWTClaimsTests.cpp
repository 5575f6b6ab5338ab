#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "api/JWTClaims.h"

using namespace pavlune;
using namespace std::chrono;

namespace {

// Tokens made by PyJWT 2.6 (Debian's python3-jwt), not by our code:
//   /usr/bin/python3 -c 'import jwt; k = "fixture-key"; print(jwt.encode(PAYLOAD, k, algorithm="HS256"))'
// with PAYLOAD as noted beside each; the unsigned one with jwt.encode(PAYLOAD, None, algorithm="none"),
// the array one with jwt.api_jws.encode(b"[1,2]", k, algorithm="HS256").
// "basic": {"sub": "user-123", "exp": 1700000000}; payload length 3 mod 4
constexpr auto basic = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJ1c2VyLTEyMyIsImV4cCI6MTcwMDAwMDAwMH0.YoQrt6wBjVsmPhw2SedT7pPbRejLL-Y5YO3vWpIqDSo";
// {"sub": "a", "exp": 1700000000.25}; payload length 2 mod 4
constexpr auto fraction = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJhIiwiZXhwIjoxNzAwMDAwMDAwLjI1fQ.c6VLXmR_NDkEorkgkgGNZdeb8N-tHio28CXJCOTMRJQ";
// {"sub": "user-123"}; payload length 0 mod 4
constexpr auto unpadded = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJ1c2VyLTEyMyJ9.RAOqNsCaizH5pLmHVopG9AoMJpq5ls7RpGXXx0TAeyo";
// {"sub": "ab", "exp": "1700000000"}
constexpr auto expString = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJhYiIsImV4cCI6IjE3MDAwMDAwMDAifQ.QfNPe8B-6QAoG_w-Y6w3JYg8KE3q6qc-oqRQEG1s24M";
// {"sub": "x", "exp": true}
constexpr auto expBool = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJ4IiwiZXhwIjp0cnVlfQ.c9QP31y5V-KwR3CWSDpsnTWq-A2ruNQyyjlZb0BRjyU";
// {"sub": ""}
constexpr auto emptySub = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIifQ.FY6ICd6PJelqDiqHQVz8JUNvGCwGWGSCcFotzaX6VBA";
// {"sub": 42, "exp": 1}
constexpr auto numericSub = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOjQyLCJleHAiOjF9.wN0pvlx1ad5YGpxC_jqgQyWcDzrU8UjhI-QLfr7mzwY";
// {"sub": "unsigned"} with algorithm "none": header, payload and an empty signature
constexpr auto unsignedToken = "eyJhbGciOiJub25lIiwidHlwIjoiSldUIn0.eyJzdWIiOiJ1bnNpZ25lZCJ9.";
// payload [1,2]
constexpr auto arrayPayload = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.WzEsMl0.oxnOh7-gXP87gZYg-XQ9vi0UK6qbNszx7mgC1eVgDJo";
// {"sub": "~~~"} and {"sub": "???"}: payloads holding the base64url characters "-" and "_"
constexpr auto dashPayload = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJ-fn4ifQ.MnNl2jFmqgEuQYaGP5E_3FdXvC5eJbrGtoF5Yny7oeg";
constexpr auto underscorePayload = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiI_Pz8ifQ.2EO9bMnYL-WDXd_gSFl6EkqPmxBvIdnjqiIyKhy3HjQ";
// {"exp": -1.5}
constexpr auto negativeExp = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJleHAiOi0xLjV9.UhjSD1PypmNFSObAEKLTp9O-SQUZn36usK6DNUy9FS4";
// {"exp": 1e300}
constexpr auto hugeExp = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJleHAiOjFlKzMwMH0.5JDTiyMBEJX8mb0TAU9AlAGV_VCPpRnGLBxmRU2Yc98";

system_clock::time_point epochPlus(nanoseconds offset) { return system_clock::time_point(duration_cast<system_clock::duration>(offset)); }

struct TokenCase {
    const char* name;
    std::string token;
    std::optional<std::string> subject;
    std::optional<system_clock::time_point> expiry;
};

void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

class JWTReading : public testing::TestWithParam<TokenCase> {};

TEST_P(JWTReading, SubjectAndExpiry) {
    const auto& c = GetParam();
    EXPECT_EQ(JWTClaims::subject(c.token), c.subject);
    EXPECT_EQ(JWTExpiration::date(c.token), c.expiry);
}

const std::string payloadOfBasic = "eyJzdWIiOiJ1c2VyLTEyMyIsImV4cCI6MTcwMDAwMDAwMH0";

INSTANTIATE_TEST_SUITE_P(
    Tokens, JWTReading,
    testing::Values(
        TokenCase{"signed", basic, "user-123", epochPlus(seconds(1700000000))},
        TokenCase{"fractionalExpiry", fraction, "a", epochPlus(seconds(1700000000) + milliseconds(250))},
        TokenCase{"payloadNeedsNoPadding", unpadded, "user-123", std::nullopt},
        TokenCase{"expiryAsString", expString, "ab", std::nullopt},
        TokenCase{"expiryAsBoolean", expBool, "x", std::nullopt},
        TokenCase{"emptySubject", emptySub, std::nullopt, std::nullopt},
        TokenCase{"numericSubject", numericSub, std::nullopt, epochPlus(seconds(1))},
        TokenCase{"unsignedTrailingDot", unsignedToken, "unsigned", std::nullopt},
        TokenCase{"dashInPayload", dashPayload, "~~~", std::nullopt},
        TokenCase{"underscoreInPayload", underscorePayload, "???", std::nullopt},
        TokenCase{"negativeExpiry", negativeExp, std::nullopt, epochPlus(-milliseconds(1500))},
        TokenCase{"expiryBeyondClock", hugeExp, std::nullopt, system_clock::time_point::max()},
        TokenCase{"expiryBeforeClock", "e30.eyJleHAiOi0xZTMwMH0.sig", std::nullopt, system_clock::time_point::min()},
        // Pieces are the non-empty runs between dots.
        TokenCase{"headerAndPayloadOnly", "eyJhbGciOiJIUzI1NiJ9." + payloadOfBasic, "user-123", epochPlus(seconds(1700000000))},
        TokenCase{"doubledDots", "eyJhbGciOiJIUzI1NiJ9.." + payloadOfBasic + "..sig", "user-123", epochPlus(seconds(1700000000))},
        TokenCase{"leadingDotShiftsPieces", "." + payloadOfBasic + ".c2ln", std::nullopt, std::nullopt},
        // Refusals.
        TokenCase{"empty", "", std::nullopt, std::nullopt},
        TokenCase{"noDot", payloadOfBasic, std::nullopt, std::nullopt},
        TokenCase{"onlyDots", "...", std::nullopt, std::nullopt},
        TokenCase{"payloadIsArray", arrayPayload, std::nullopt, std::nullopt},
        TokenCase{"payloadIsString", "e30.ImFiYyI.sig", std::nullopt, std::nullopt},  // "abc"
        TokenCase{"payloadNotJSON", "e30.bm90IGpzb24.sig", std::nullopt, std::nullopt},  // not json
        TokenCase{"payloadLengthOneMod4", "e30.eyJzdWIiOiJ1c2VyLTEyMyJ9e.sig", std::nullopt, std::nullopt},
        TokenCase{"standardBase64Alphabet", "e30.eyJzdWIiOiI+Pj4ifQ.sig", ">>>", std::nullopt},
        TokenCase{"characterOutsideAlphabet", "e30.eyJzdWIiOiJ1c2V*LTEyMyJ9.sig", std::nullopt, std::nullopt},
        TokenCase{"whiteSpaceInPayload", "e30.eyJzdWIiOiJ1c2V LTEyMyJ9.sig", std::nullopt, std::nullopt},
        TokenCase{"paddingInsidePayload", "e30.eyJz==dWIiOiJ1c2VyLTEyMyJ9.sig", std::nullopt, std::nullopt},
        TokenCase{"nonCanonicalPayloadBits", "e30.eyJzdWIiOiJ1c2VyLTEyMyIsImV4cCI6MTcwMDAwMDAwMH1.sig", std::nullopt, std::nullopt},
        TokenCase{"payloadInvalidUTF8", "e30.eyJzdWIiOiL_In0.sig", std::nullopt, std::nullopt}),  // {"sub":"\xff"}
    [](const testing::TestParamInfo<TokenCase>& param) { return std::string(param.param.name); });

TEST(JWTClaims, ClaimsGivesTheWholePayloadObject) {
    const auto claims = JWTClaims::claims(basic);
    ASSERT_TRUE(claims.has_value());
    EXPECT_EQ(*claims, Json::parse(R"({"sub":"user-123","exp":1700000000})"));
    EXPECT_EQ(JWTClaims::claims(arrayPayload), std::nullopt);
}

}  // namespace
