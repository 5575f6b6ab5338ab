#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "LogSanitizer.h"
#include "ScopedVariable.h"

using namespace pavlune;

namespace {

// Runs each test with a known home folder and puts the real one back afterwards.
class LogSanitizerTest : public ::testing::Test {
private:
    ScopedVariable home_{"HOME", "/home/alice"};
};

struct Case {
    const char* input;
    const char* expected;
};

void expectAll(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(LogSanitizer::sanitize(c.input), c.expected) << "input: " << c.input;
    }
}

}  // namespace

TEST_F(LogSanitizerTest, AuthorizationValuesKeepTheWordAndLoseTheToken) {
    expectAll({
        {"Authorization: Bearer abc.DEF-123_x~+/", "Authorization: Bearer <redacted>"},
        {"authorization: basic dXNlcjpwYXNz==", "authorization: basic <redacted>"},
        {"BEARER\ttoken after", "BEARER <redacted> after"},
        // The bearer rule runs first, so a token sent as a bearer value is not shown as a JWT.
        {"Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln", "Bearer <redacted>"},
    });
}

TEST_F(LogSanitizerTest, JsonWebTokens) {
    expectAll({
        {"token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2l_n-x end", "token <jwt-redacted> end"},
        {"eyJhbGciOiJub25lIn0.eyJzdWIiOiIxIn0.", "<jwt-redacted>"},
        {"eyJnotatoken", "eyJnotatoken"},
    });
}

TEST_F(LogSanitizerTest, SecretBearingKeysInJsonFormsAndQueries) {
    expectAll({
        {R"({"refresh_token":"r1-abc","x":1})", R"({"refresh_token":<redacted>,"x":1})"},
        {R"({"authSecret" : "s", "port": 9563})", R"({"authSecret" : <redacted>, "port": 9563})"},
        {"password=hunter2&user=bob", "password=<redacted>&user=bob"},
        {"client_secret: s3cr3t more", "client_secret: <redacted> more"},
        {"Access_Token = abc}", "Access_Token = <redacted>}"},
        {"identityToken=xyz,authorizationCode=abc", "identityToken=<redacted>,authorizationCode=<redacted>"},
        // No word boundary: a key that ends in one of the words is redacted as well.
        {"postcode=12345", "postcode=<redacted>"},
        {"code is fine without a value", "code is fine without a value"},
    });
}

TEST_F(LogSanitizerTest, UrlQueriesAndIppCredentials) {
    expectAll({
        {"GET https://api.example.com/v1/docs?page=2&sort=asc -> 200",
         "GET https://api.example.com/v1/docs?<query-redacted> -> 200"},
        {"\"http://h/p?x=1\"", "\"http://h/p?<query-redacted>\""},
        {"https://h/p without query", "https://h/p without query"},
        {"ipp://pavlune:Zm9vYmFy@localhost:9563/ipp/print", "ipp://<credentials-redacted>@localhost:9563/ipp/print"},
        {"ipps://u:p@h/x", "ipps://<credentials-redacted>@h/x"},
        {"ipp://localhost:9563/ipp/print", "ipp://localhost:9563/ipp/print"},
    });
}

TEST_F(LogSanitizerTest, HomeFolders) {
    expectAll({
        {"/home/alice/Documents/a.pdf", "~/Documents/a.pdf"},
        {"saved to \"/home/alice\".", "saved to \"~\"."},
        {"/home/bob/x", "/home/<user>/x"},
        {"/Users/carol/Desktop/b.pdf", "/Users/<user>/Desktop/b.pdf"},
        // Another user whose name starts with the writer's is still another user.
        {"/home/alice2/x and /home/alice.old", "/home/<user>/x and /home/<user>"},
        {"/homeless/x", "/homeless/x"},
        // The home's path inside a longer path names another folder.
        {"/tmp/run/home/alice/printerd.sock", "/tmp/run/home/<user>/printerd.sock"},
        {"/tmp/x-/home/alice/a", "/tmp/x-/home/<user>/a"},
        {"(/home/alice/a) '/home/alice'", "(~/a) '~'"},
    });
}

TEST_F(LogSanitizerTest, RootHomeIsNotReplaced) {
    ::setenv("HOME", "/", 1);
    EXPECT_EQ(LogSanitizer::sanitize("/etc/x /home/bob"), "/etc/x /home/<user>");
}

TEST_F(LogSanitizerTest, PlainEntryPassesUnchanged) {
    const std::string entry = "2026-03-01T09:15:07.042Z [4242] Job 12 stored (3 pages) \xE3\x83\x91\xF0\x9F\x99\x82";
    EXPECT_EQ(LogSanitizer::sanitize(entry), entry);
}

TEST_F(LogSanitizerTest, MillionCharacterQueryIsRedacted) {
    std::string query;
    while (query.size() < 1'000'000) query += "X-Amz-Credential=AKIA%2F20260301&X-Amz-Signature=9f8e7d6c&";
    const std::string input = "PUT https://storage.example.com/bucket/key.pdf?" + query + " status=200";
    EXPECT_EQ(LogSanitizer::sanitize(input),
              "PUT https://storage.example.com/bucket/key.pdf?<query-redacted> status=200");
}

TEST_F(LogSanitizerTest, FailsClosedWhenMatchingRunsAway) {
    // Thousands of token starts without a dot make matching quadratic; the engine gives up, and
    // nothing of the text, including the secret after it, may come out.
    std::string input;
    for (int i = 0; i < 10000; ++i) input += "eyJ";
    input += " Bearer topsecret";
    EXPECT_EQ(LogSanitizer::sanitize(input), LogSanitizer::failurePlaceholder);
}
