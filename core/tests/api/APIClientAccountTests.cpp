/*
 * Drives the client's sign-in, user record, EULA, storage, deletion and sign-out calls against
 * scripted answers, with no network. The main test is a table: a row gives the answers and the
 * call, then the requests, error or result, stored tokens and log entries that must follow. A loop
 * builds a new folder, log, store, transport and client for a row, runs its call to the end and
 * compares what is left behind. Two further tests look at the headers and bodies sent, and at a
 * client whose store starts empty.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "api/APIClient.h"
#include "APIClientTestSupport.h"
#include "api/APIError.h"
#include "settings/FormatDouble.h"
#include "InMemoryTokenStore.h"
#include "Json.h"
#include "RunTask.h"
#include "TestFolder.h"

using namespace pavlune;
using namespace testing_support;

namespace {

// The table's stores start with this sign-in, so a row that expects it again in storeAfter shows
// that the call left the tokens alone. Its access token is made for the same account as
// exchangedAccess but with another last argument, which lets a comparison tell the old token from
// the new one.
const AuthTokens storedSignIn{makeJWT("account-a", std::nullopt, "stored"), "refresh-stored", "apple-a", "a@example.org"};
const std::string exchangedAccess = makeJWT("account-a", std::nullopt, "exchanged");

// Turns an absent version into "none", so that it can't be confused with a version of 0. Whole
// numbers keep a decimal: 1 is expected as "1.0".
std::string versionText(const std::optional<double>& version) { return version ? formatDouble(*version) : "none"; }

// One call of the account side, against a table of answers.
struct Case {
    std::string name{};
    // Keyed by method and path. A key holds a list of answers because a call may ask twice: the
    // 409 sync row gets version 1 from the first GET and version 3 from the second.
    AnswerTable answers{};
    // Calls that yield nothing return "", which equals the default of result, so their rows can
    // leave result out.
    std::function<QCoro::Task<std::string>(APIClient&)> call{};  // the result as text
    // Compared as a whole and in order, so an extra, repeated or swapped request fails the row.
    // Left empty, it demands that nothing is sent.
    std::vector<std::string> sent{};
    // When set, the call must throw an equal APIError; when empty, it must return normally.
    std::optional<APIError> error{};
    // Checked only if the call returns; a throw skips the comparison.
    std::string result{};
    // Left empty, this demands an empty store. A row whose call keeps the sign-in must therefore
    // name storedSignIn, even when the call fails.
    std::optional<AuthTokens> storeAfter{};
    // Each string needs to be only a part of its entry, but the number of entries must match
    // exactly. An empty list thus means that nothing may be logged.
    std::vector<std::string> authLog{};  // lines in auth.log, in order
    std::vector<std::string> apiLog{};
    bool offline = false;  // every request fails in the transport
};

}  // namespace

TEST(APIClientAccount, Table) {
    // The last two fields are empty although storedSignIn has values there: an exchange replaces
    // the whole record and carries nothing over from the earlier sign-in.
    const AuthTokens exchanged{exchangedAccess, "refresh-exchanged", std::nullopt, std::nullopt};
    const std::vector<Case> cases{
        {.name = "exchange 200",
         .answers = {{"POST /login/apple/exchange", {tokenPairResponse(exchangedAccess, "refresh-exchanged")}}},
         .call = [](APIClient& c) -> QCoro::Task<std::string> {
             co_await c.exchangeAppleSignIn("intermediate-1", "secret-1");
             co_return "";
         },
         .sent = {"POST /login/apple/exchange"},
         .storeAfter = exchanged,
         .authLog = {"Signed in with Apple (web flow)"}},
        {.name = "exchange 201",
         .answers = {{"POST /login/apple/exchange", {respond(201, R"({"error":"odd"})")}}},
         .call = [](APIClient& c) -> QCoro::Task<std::string> {
             // Another 2xx status is not enough for the exchange. The 201 ends as an HTTP error
             // with the text from the body's "error" field, and the earlier sign-in stays.
             co_await c.exchangeAppleSignIn("intermediate-1", "secret-1");
             co_return "";
         },
         .sent = {"POST /login/apple/exchange"},
         .error = APIError::http(201, "odd"),
         .storeAfter = storedSignIn,
         .authLog = {"Apple sign-in exchange failed status=201"}},
        {.name = "exchange 401",
         .answers = {{"POST /login/apple/exchange", {respond(401)}}},
         .call = [](APIClient& c) -> QCoro::Task<std::string> {
             // A 401 here becomes reauthenticationRequired instead of http(401), and the exchange
             // is sent once, with no attempt to renew tokens first.
             co_await c.exchangeAppleSignIn("intermediate-1", "secret-1");
             co_return "";
         },
         .sent = {"POST /login/apple/exchange"},
         .error = APIError::reauthenticationRequired(),
         .storeAfter = storedSignIn,
         .authLog = {"Apple sign-in exchange rejected status=401"}},
        {.name = "exchange 200 without the pair",
         .answers = {{"POST /login/apple/exchange", {respond(200, R"({"access_token":"a"})")}}},
         .call = [](APIClient& c) -> QCoro::Task<std::string> {
             // The status is fine but the body has no refresh token. Half a pair must not reach
             // the store, so the old pair remains and no success entry is written.
             co_await c.exchangeAppleSignIn("intermediate-1", "secret-1");
             co_return "";
         },
         .sent = {"POST /login/apple/exchange"},
         .error = APIError::invalidResponse("token pair missing"),
         .storeAfter = storedSignIn},
        {.name = "user record 200",
         .answers = {{"GET /users", {respond(200, "{}")}}},
         .call = [](APIClient& c) -> QCoro::Task<std::string> {
             // A 200 with an empty object is enough to show that the user exists, so no POST
             // follows.
             co_await c.ensureUserRecord();
             co_return "";
         },
         .sent = {"GET /users"},
         .storeAfter = storedSignIn},
        {.name = "user record 404 then POST",
         .answers = {{"GET /users", {respond(404)}}, {"POST /users", {respond(201)}}},
         .call = [](APIClient& c) -> QCoro::Task<std::string> {
             // The 404 is still logged as a failed request in api.log, although the call as a
             // whole succeeds by creating the user.
             co_await c.ensureUserRecord();
             co_return "";
         },
         .sent = {"GET /users", "POST /users"},
         .storeAfter = storedSignIn,
         .authLog = {"GET /users returned 404. Creating the user with POST /users", "POST /users completed"},
         .apiLog = {"GET /users failed status=404 error=-"}},
        {.name = "user record 404, POST 404",
         .answers = {{"GET /users", {respond(404)}}, {"POST /users", {respond(404)}}},
         .call = [](APIClient& c) -> QCoro::Task<std::string> {
             // A 404 from the POST is not taken as another missing user: it reaches the caller,
             // there is no third request, and the "completed" entry is absent.
             co_await c.ensureUserRecord();
             co_return "";
         },
         .sent = {"GET /users", "POST /users"},
         .error = APIError::http(404, std::nullopt),
         .storeAfter = storedSignIn,
         .authLog = {"GET /users returned 404. Creating the user with POST /users"},
         .apiLog = {"GET /users failed status=404 error=-", "POST /users failed status=404 error=-"}},
        {.name = "user record 500",
         .answers = {{"GET /users", {respond(500, R"({"error":"down"})")}}},
         .call = [](APIClient& c) -> QCoro::Task<std::string> {
             // Creation is tied to 404. With a 500 the client can't know whether the user exists,
             // so it passes the error on and sends no POST.
             co_await c.ensureUserRecord();
             co_return "";
         },
         .sent = {"GET /users"},
         .error = APIError::http(500, "down"),
         .storeAfter = storedSignIn,
         .apiLog = {"GET /users failed status=500 error=down"}},
        {.name = "sync without a local version",
         .answers = {{"GET /users/eula", {respond(200, R"({"version":1})")}}},
         .call = [](APIClient& c) -> QCoro::Task<std::string> {
             // With no local version there is nothing to record, and the server's version is the
             // result. In the rows below, a POST follows when the local version is above the
             // server's, with a missing one acting like 0: local 1 against 1 sends none, 1 against
             // nothing sends one, 0 against nothing sends none. If the POST's answer has no
             // version, the local one is returned, as with 1.5.
             co_return versionText(co_await c.syncEulaAgreement(std::nullopt));
         },
         .sent = {"GET /users/eula"},
         .result = "1.0",
         .storeAfter = storedSignIn},
        {.name = "sync, both at 1",
         .answers = {{"GET /users/eula", {respond(200, R"({"version":1,"agreedAt":1700000000000})")}}},
         .call = [](APIClient& c) -> QCoro::Task<std::string> { co_return versionText(co_await c.syncEulaAgreement(1)); },
         .sent = {"GET /users/eula"},
         .result = "1.0",
         .storeAfter = storedSignIn},
        {.name = "sync, server without a version",
         .answers = {{"GET /users/eula", {respond(200, "{}")}}, {"POST /users/eula", {respond(200, R"({"version":1})")}}},
         .call = [](APIClient& c) -> QCoro::Task<std::string> { co_return versionText(co_await c.syncEulaAgreement(1)); },
         .sent = {"GET /users/eula", "POST /users/eula"},
         .result = "1.0",
         .storeAfter = storedSignIn,
         .apiLog = {"EULA agreement recorded version=1.0"}},
        {.name = "sync, record without a version",
         .answers = {{"GET /users/eula", {respond(200, "{}")}}, {"POST /users/eula", {respond(200, "{}")}}},
         .call = [](APIClient& c) -> QCoro::Task<std::string> { co_return versionText(co_await c.syncEulaAgreement(1.5)); },
         .sent = {"GET /users/eula", "POST /users/eula"},
         .result = "1.5",
         .storeAfter = storedSignIn,
         .apiLog = {"EULA agreement recorded version=-"}},
        {.name = "sync answered 409",
         .answers = {{"GET /users/eula", {respond(200, R"({"version":1})"), respond(200, R"({"version":3})")}},
                     {"POST /users/eula", {respond(409, R"({"error":"newer"})")}}},
         .call = [](APIClient& c) -> QCoro::Task<std::string> { co_return versionText(co_await c.syncEulaAgreement(2)); },
         .sent = {"GET /users/eula", "POST /users/eula", "GET /users/eula"},
         .result = "3.0",
         .storeAfter = storedSignIn,
         .apiLog = {"POST /users/eula failed status=409 error=newer",
                    "EULA agreement not recorded: a newer version has already been agreed to version=2.0"}},
        {.name = "sync answered 500",
         .answers = {{"GET /users/eula", {respond(200, "{}")}}, {"POST /users/eula", {respond(500)}}},
         .call = [](APIClient& c) -> QCoro::Task<std::string> { co_return versionText(co_await c.syncEulaAgreement(1)); },
         .sent = {"GET /users/eula", "POST /users/eula"},
         .error = APIError::http(500, std::nullopt),
         .storeAfter = storedSignIn,
         .apiLog = {"POST /users/eula failed status=500 error=-"}},
        {.name = "sync at 0, server without a version",
         .answers = {{"GET /users/eula", {respond(200, "{}")}}},
         .call = [](APIClient& c) -> QCoro::Task<std::string> { co_return versionText(co_await c.syncEulaAgreement(0)); },
         .sent = {"GET /users/eula"},
         .result = "none",
         .storeAfter = storedSignIn},
        {.name = "agree answered 409 alone",
         .answers = {{"POST /users/eula", {respond(409)}}},
         .call = [](APIClient& c) -> QCoro::Task<std::string> {
             // Called directly, agreeToEula passes a 409 on as an error. The sync absorbs it
             // instead: local 2 is above the server's 1, the POST is answered 409, and a second
             // GET supplies the result, 3.0. Other failures of that POST, such as the 500 above,
             // leave the sync as errors.
             co_return versionText((co_await c.agreeToEula(2)).version);
         },
         .sent = {"POST /users/eula"},
         .error = APIError::http(409, std::nullopt),
         .storeAfter = storedSignIn,
         .apiLog = {"POST /users/eula failed status=409 error=-"}},
        {.name = "storage",
         .answers = {{"GET /users/storage", {respond(200, R"({"totalBytes":1234,"objectCount":3})")}}},
         .call = [](APIClient& c) -> QCoro::Task<std::string> {
             const StorageUsage usage = co_await c.storage();
             // The object count is optional. The -1 would make a count lost in decoding show up as
             // "1234/-1" instead of passing unnoticed.
             co_return std::to_string(usage.totalBytes) + "/" + std::to_string(usage.objectCount.value_or(-1));
         },
         .sent = {"GET /users/storage"},
         .result = "1234/3",
         .storeAfter = storedSignIn},
        {.name = "storage undecodable",
         .answers = {{"GET /users/storage", {respond(200, R"({"totalBytes":"lots"})")}}},
         .call = [](APIClient& c) -> QCoro::Task<std::string> {
             // A string where a number belongs makes decoding fail after a successful request. The
             // error and the log entry name the type, not the offending body.
             co_await c.storage();
             co_return "";
         },
         .sent = {"GET /users/storage"},
         .error = APIError::invalidResponse("StorageUsage"),
         .storeAfter = storedSignIn,
         .apiLog = {"Failed to decode StorageUsage"}},
        {.name = "delete account 500",
         .answers = {{"DELETE /users", {respond(500)}}},
         .call = [](APIClient& c) -> QCoro::Task<std::string> {
             // The tokens must outlast a failed deletion: the account still exists, and the user
             // needs the sign-in to try again.
             co_await c.deleteAccount();
             co_return "";
         },
         .sent = {"DELETE /users"},
         .error = APIError::http(500, std::nullopt),
         .storeAfter = storedSignIn,
         .apiLog = {"DELETE /users failed status=500 error=-"}},
        {.name = "delete account 204",
         .answers = {{"DELETE /users", {respond(204)}}},
         .call = [](APIClient& c) -> QCoro::Task<std::string> {
             // The store is emptied once the server has confirmed, and a 204 without a body counts
             // as confirmation.
             co_await c.deleteAccount();
             co_return "";
         },
         .sent = {"DELETE /users"},
         .storeAfter = std::nullopt,
         .authLog = {"Account deleted and signed out"}},
        {.name = "sign out offline",
         .call = [](APIClient& c) -> QCoro::Task<std::string> {
             // signOut() is an ordinary function, not a task; the co_return below is what makes
             // this lambda the coroutine that the table expects. The row gives no requests, so
             // signing out has to work with the local store alone.
             c.signOut();
             co_return "";
         },
         .storeAfter = std::nullopt,
         .authLog = {"Signed out"},
         .offline = true},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew for each row, so tokens and log entries from one row can't satisfy the
        // next. The folder is declared first and therefore destroyed last, after the log and the
        // client that write into it.
        TestFolder folder;
        DiagnosticLog log(folder.path());
        auto store = std::make_shared<InMemoryTokenStore>(storedSignIn);
        const bool offline = c.offline;
        // Copied into the handler below along with the offline flag. A coroutine lambda reads its
        // captures from the closure, not from its own frame, so the closure has to live until the
        // answer has been delivered.
        ScriptedTransport::Handler service = answerFrom(c.answers);
        auto transport = std::make_shared<ScriptedTransport>(
            [offline, service](const HTTPRequest& request) -> QCoro::Task<HTTPResponse> {
                // Thrown inside the coroutine, so the client meets it when it awaits the answer,
                // as it would a real connection failure.
                if (offline) throw TransportError("The network connection was lost.", 8);
                co_return co_await service(request);
            });
        APIClient client(QUrl("https://api.test.example/"), transport, store, log);

        try {
            // runTask() waits for the coroutine to finish and hands on its result or its
            // exception. If it throws, the next check is skipped as well and the catch block takes
            // over.
            EXPECT_EQ(runTask(c.call(client)), c.result);
            EXPECT_FALSE(c.error) << "no failure";
        } catch (const APIError& error) {
            // An assertion, because the next check dereferences the optional. A failure here ends
            // the whole test, so later rows don't run.
            ASSERT_TRUE(c.error) << "failed: " << error.detail() << " " << error.statusCode().value_or(0);
            EXPECT_EQ(error, *c.error);
        }
        EXPECT_EQ(transport->sent(), c.sent);
        EXPECT_EQ(store->load(), c.storeAfter);
        // Both logs are checked for every row, including those that list no entries, where the
        // file's text must hold none.
        for (const auto& [file, lines] : {std::pair{"auth.log", c.authLog}, std::pair{"api.log", c.apiLog}}) {
            const std::string text = readFile(folder.path() / file);
            std::size_t at = 0;
            for (const std::string& line : lines) {
                // Searching from the previous match enforces the order. Once a line is missing,
                // the position is npos and the searches after it fail too. Two equal lines could
                // match at one place, which the count of entries below rules out.
                at = text.find(line, at);
                EXPECT_NE(at, std::string::npos) << file << " lacks \"" << line << "\" in order:\n" << text;
            }
            // One entry per line given: an entry's own lines (an attached error) are indented.
            std::size_t entries = 0;
            // Moves from line start to line start. For "A\n  b\nC\n" the starts are 0, 2 and 6,
            // and two entries are counted, since the line at 2 is indented.
            for (std::size_t start = 0; start < text.size(); start = text.find('\n', start) + 1) {
                if (text[start] != ' ') ++entries;
                // Needed when the text doesn't end in a newline: find() would give npos, adding 1
                // would wrap to 0, and the loop would start again from the top.
                if (text.find('\n', start) == std::string::npos) break;
            }
            EXPECT_EQ(entries, lines.size()) << file << ":\n" << text;
        }
    }
}

// The three calls share one client and one store, so their order matters: the exchange has to come
// first for the later requests to carry the new access token.
TEST(APIClientAccount, RequestsCarryTheirHeadersAndBodies) {
    TestFolder folder;
    DiagnosticLog log(folder.path());
    auto store = std::make_shared<InMemoryTokenStore>(storedSignIn);
    auto transport = std::make_shared<ScriptedTransport>(answerFrom({
        {"POST /login/apple/exchange", {tokenPairResponse(exchangedAccess, "refresh-exchanged")}},
        {"POST /users/eula", {respond(200, R"({"version":1})")}},
        {"GET /users", {respond(404)}},
        {"POST /users", {respond(200)}},
    }));
    APIClient client(QUrl("https://api.test.example/"), transport, store, log);
    // The quote in the secret checks that the body is built with JSON escaping and not by joining
    // strings.
    runTask(client.exchangeAppleSignIn("intermediate-1", "se\"cret"));
    runTask(client.agreeToEula(1.0));
    runTask(client.ensureUserRecord());

    // Must hold before the indexing below. The four are the exchange, the agreement, then GET and
    // POST for the user, whose GET is answered 404.
    ASSERT_EQ(transport->requests.size(), 4u);
    const HTTPRequest& exchange = transport->requests[0];
    // The exchange authorises itself with the intermediate token, even though the store already
    // holds an access token.
    EXPECT_EQ(exchange.header("Authorization"), "Bearer intermediate-1");
    EXPECT_EQ(exchange.header("Content-Type"), "application/json");
    EXPECT_EQ(exchange.header("Accept"), std::nullopt);
    EXPECT_EQ(exchange.header("X-Client-Version"), "Quoddle/1.0.0");
    EXPECT_EQ(exchange.body, R"({"r":"se\"cret"})");

    const HTTPRequest& agree = transport->requests[1];
    // Shows that the pair from the exchange was in use by the very next request.
    EXPECT_EQ(agree.header("Authorization"), QByteArray::fromStdString("Bearer " + exchangedAccess));
    EXPECT_EQ(agree.header("Content-Type"), "application/json");
    // Compared after parsing, so spacing in the body doesn't matter. The check after it makes sure
    // the version is not sent as a string.
    EXPECT_EQ(Json::parse(agree.body.value_or(QByteArray()).toStdString()), Json::parse(R"({"version":1.0})"));
    EXPECT_TRUE(Json::parse(agree.body.value_or(QByteArray()).toStdString())["version"].is_number());

    // These are the GET and the POST for the user. Even the POST has no body, and so no content
    // type.
    for (std::size_t i : {2u, 3u}) {
        EXPECT_EQ(transport->requests[i].body, std::nullopt);
        EXPECT_EQ(transport->requests[i].header("Content-Type"), std::nullopt);
        EXPECT_EQ(transport->requests[i].url.query(), "");
    }
    // Nothing is sent for a version JSON cannot hold.
    EXPECT_THROW(runTask(client.agreeToEula(std::numeric_limits<double>::quiet_NaN())), JsonError);
    EXPECT_EQ(transport->requests.size(), 4u);
}

TEST(APIClientAccount, WithoutTokensOnlyTheExchangeAndSignOutGoOn) {
    TestFolder folder;
    DiagnosticLog log(folder.path());
    auto store = std::make_shared<InMemoryTokenStore>();
    // The table of answers is empty: no request is expected to get this far.
    auto transport = std::make_shared<ScriptedTransport>(answerFrom({}));
    APIClient client(QUrl("https://api.test.example/"), transport, store, log);
    // Turns the outcome into a value, so the exact error can be compared. If nothing is thrown,
    // the "no failure" error is returned, which differs from the expected one and fails the check.
    EXPECT_EQ([&] {
        try {
            runTask(client.ensureUserRecord());
        } catch (const APIError& error) {
            return error;
        }
        return APIError::invalidResponse("no failure");
    }(), APIError::reauthenticationRequired());
    EXPECT_THROW(runTask(client.eulaAgreement()), APIError);
    EXPECT_THROW(runTask(client.storage()), APIError);
    EXPECT_THROW(runTask(client.deleteAccount()), APIError);
    // The client has to notice the missing tokens before it sends, not learn of them from a 401.
    EXPECT_TRUE(transport->requests.empty());
    // Signing out with an empty store must neither throw nor send anything.
    client.signOut();
    EXPECT_TRUE(transport->requests.empty());
}
