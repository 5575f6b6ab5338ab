/*
 * Drives the API client through a scripted transport in which a handler coroutine plays the
 * server, then checks the recorded requests, the stored tokens and the log files. A test calls
 * makeClient first, because the client, store and transport are null until then. Calls run either
 * to the end through runTask or are started and left waiting at a gate, so that a sign-in, a
 * sign-out or a cancellation can be slipped in before the answer. The clock is fixed, which makes
 * token expiry exact. The last test needs no client and checks how error values compare and
 * describe themselves.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "api/APIClient.h"
#include "APIClientTestSupport.h"
#include "api/APIError.h"
#include "eula/EulaAgreement.h"
#include "InMemoryTokenStore.h"
#include "RunTask.h"
#include "TestFolder.h"
#include "async/CancellationError.h"

using namespace pavlune;
using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// The client gets this instant as its clock, so expiry does not depend on when the tests run.
const auto fixedNow = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
// The same instant as fixedNow in plain seconds, for computing token expiry times. The two must be
// changed together.
const std::int64_t nowSeconds = 1'700'000'000;

// The token has no expiry, so it is not renewed in advance: a refresh in these tests starts from a
// 401 unless a test builds its own token.
const std::string oldAccess = makeJWT("account-a", std::nullopt, "old");
// Same account as oldAccess, but the last argument makes the string differ. The handlers tell a
// renewed request from an old one by comparing these strings.
const std::string newAccess = makeJWT("account-a", std::nullopt, "new");
// Must stay below oldAccess, which it copies: constants in one source file are initialised in the
// order they are written.
const AuthTokens oldTokens{oldAccess, "refresh-old", "apple-a", "a@example.org"};

class APIClientTest : public ::testing::Test {
protected:
    // May be called again within a test, as the table-driven tests do. Store, transport and client
    // are then new, but the folder and its logs stay, so those loops delete the log between cases.
    // Passing std::nullopt starts the client signed out.
    void makeClient(ScriptedTransport::Handler handler, std::optional<AuthTokens> tokens = oldTokens) {
        store = std::make_shared<InMemoryTokenStore>(tokens);
        transport = std::make_shared<ScriptedTransport>(std::move(handler));
        client = std::make_unique<APIClient>(QUrl("https://api.test.example/"), transport, store, log,
                                             [] { return fixedNow; });
    }

    HTTPResponse get(const std::string& path = "documents", CancellationToken cancel = {}) {
        return runTask(APIClientTestAccess::authorized(*client, "GET", path, {}, std::move(cancel)));
    }

    // Runs a call that is expected to fail and hands back its error for comparison. Only APIError
    // is caught; another exception type leaves the helper and fails the test by itself.
    APIError getFailure(const std::string& path = "documents") {
        try {
            get(path);
        } catch (const APIError& error) {
            return error;
        }
        // The fatal gtest macros return without a value and would not compile here, so the failure
        // is recorded and a filler error is returned.
        ADD_FAILURE() << "the call did not fail with APIError";
        return APIError::invalidResponse("no failure");
    }

    std::string logText(const char* file) { return readFile(folder.path() / file); }

    // A service whose refresh answers only when the test opens `refreshAnswer`, and which accepts
    // only the renewed access token.
    void makeClientBehindAGatedRefresh() {
        // The lambda captures the fixture, and a suspended coroutine reaches its captures through
        // the lambda object, so the handler has to stay alive until the gated answer has been
        // given.
        makeClient([&](const HTTPRequest& request) -> QCoro::Task<HTTPResponse> {
            if (request.url.path() == "/login/refresh") {
                co_await refreshAnswer.wait();
                co_return tokenPairResponse(newAccess, "refresh-new");
            }
            // The first attempt carries oldAccess and gets 401; the retry after the refresh
            // carries newAccess and gets 200.
            co_return respond(bearer(request) == newAccess ? 200 : 401, "{}");
        });
    }

    // `count` authorised calls, started and left waiting.
    std::vector<QCoro::Task<HTTPResponse>> startCalls(int count) {
        std::vector<QCoro::Task<HTTPResponse>> calls;
        // QCoro tasks start running when they are called, so the calls are already under way when
        // this returns. The caller still has to run each one to see its result.
        for (int i = 0; i < count; ++i) calls.push_back(APIClientTestAccess::authorized(*client, "GET", "documents"));
        return calls;
    }

    // Members are destroyed in reverse order, so the client goes first while the log and the
    // folder still exist. The log is built from the folder's path and must stay below it.
    TestFolder folder;
    DiagnosticLog log{folder.path()};
    Gate refreshAnswer;
    std::shared_ptr<InMemoryTokenStore> store;
    std::shared_ptr<ScriptedTransport> transport;
    std::unique_ptr<APIClient> client;
};

// The service: "login/refresh" gives newAccess; other paths accept only newAccess.
QCoro::Task<HTTPResponse> renewingService(const HTTPRequest& request) {
    // With the default tokens one call therefore makes three requests: a 401, the refresh and the
    // retry with 200.
    if (request.url.path() == "/login/refresh") co_return tokenPairResponse(newAccess, "refresh-new");
    co_return respond(bearer(request) == newAccess ? 200 : 401, "{}");
}

}  // namespace

// The handler would answer, so the empty request list shows that the client gives up before the
// transport is reached.
TEST_F(APIClientTest, WithoutTokensNothingIsSent) {
    makeClient(renewingService, std::nullopt);
    EXPECT_EQ(getFailure(), APIError::reauthenticationRequired());
    EXPECT_TRUE(transport->requests.empty());
    EXPECT_FALSE(client->isSignedIn());
    EXPECT_EQ(client->currentAccountID(), std::nullopt);
}

// The URL is compared in encoded form, since a decoded one would not show whether the slash in the
// identifier was escaped. The query value x&y=z+1 has to arrive as x%26y%3Dz%2B1, or it would be
// split at the & and its plus could be read as a space.
TEST_F(APIClientTest, RequestCarriesAddressTokenAndHeaders) {
    makeClient([](const HTTPRequest&) -> QCoro::Task<HTTPResponse> { co_return respond(200, "[]"); });
    runTask(APIClientTestAccess::authorized(*client, "GET", "documents/" + APIClient::escape("a/b c"),
                                            {{"q", "x&y=z+1"}, {"sort", "name"}}));
    ASSERT_EQ(transport->requests.size(), 1u);
    const HTTPRequest& sent = transport->requests[0];
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.url.toEncoded(), "https://api.test.example/documents/a%2Fb%20c?q=x%26y%3Dz%2B1&sort=name");
    EXPECT_EQ(sent.header("Authorization"), QByteArray::fromStdString("Bearer " + oldAccess));
    EXPECT_EQ(sent.header("Accept"), "application/json");
    EXPECT_EQ(sent.header("X-Client-Version"), "Quoddle/1.0.0");
    // A GET without a body must not announce a content type.
    EXPECT_EQ(sent.header("Content-Type"), std::nullopt);
    EXPECT_EQ(client->currentAccountID(), "account-a");
}

TEST_F(APIClientTest, ClientVersionGoesOnlyToTheServiceHost) {
    makeClient([](const HTTPRequest&) -> QCoro::Task<HTTPResponse> { co_return respond(200); });
    HTTPRequest storage;
    storage.url = QUrl("https://storage.test.example/bucket/object?X-Signature=abc");
    // A value set beforehand tells a header left alone from one the client wrote: it must survive
    // on the storage host and be replaced on the service host.
    storage.setHeader("X-Client-Version", "stale");
    runTask(APIClientTestAccess::send(*client, storage, "GET /storage"));
    HTTPRequest service;
    service.url = QUrl("https://api.test.example/documents");
    service.setHeader("x-client-version", "stale");
    runTask(APIClientTestAccess::send(*client, service, "GET /documents"));
    ASSERT_EQ(transport->requests.size(), 2u);
    EXPECT_EQ(transport->requests[0].header("X-Client-Version"), "stale");
    EXPECT_EQ(transport->requests[1].header("X-Client-Version"), "Quoddle/1.0.0");
    // The header was set in lower case. One header left means it was replaced without regard to
    // case, not added a second time.
    EXPECT_EQ(transport->requests[1].headers.size(), 1u);
}

TEST_F(APIClientTest, PathsCannotLeaveTheServiceWithTheToken) {
    makeClient(renewingService);
    // The first path would resolve to another host, the second is a complete URL, and the third
    // keeps the host but drops to plain http. All three must fail before the request, with its
    // bearer token, reaches the transport.
    for (const char* path : {"//evil.example/x", "https://evil.example/x", "http://api.test.example/x"})
        EXPECT_EQ(getFailure(path).kind(), APIError::Kind::invalidResponse) << path;
    EXPECT_TRUE(transport->requests.empty());
}

TEST_F(APIClientTest, EscapeKeepsOnlyPathSafeCharacters) {
    // A slash is escaped so that an identifier stays one path segment, and a percent sign so that
    // it cannot be taken for an escape. Text outside ASCII is escaped by UTF-8 byte: é is two
    // bytes and becomes %C3%A9.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"a/b", "a%2Fb"},
        {"a b", "a%20b"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"@!$&'()*+,:=", "@!$&'()*+,:=",},
        {"?#%;[]", "%3F%23%25%3B%5B%5D"},
        {"é", "%C3%A9"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(APIClient::escape(input), expected) << input;
}

TEST_F(APIClientTest, TokenIsRenewedInAdvanceOnlyWithin60Seconds) {
    struct Case {
        std::optional<std::int64_t> exp;
        bool renewed;
    };
    // The limit is inclusive: 60 seconds left renews, 61 does not. A token without an expiry is
    // not renewed in advance.
    for (const Case& c : {Case{nowSeconds + 60, true}, Case{nowSeconds + 61, false}, Case{std::nullopt, false}}) {
        const AuthTokens tokens{makeJWT("account-a", c.exp), "refresh-old", std::nullopt, std::nullopt};
        makeClient(
            [](const HTTPRequest& request) -> QCoro::Task<HTTPResponse> {
                // Other paths answer 200 whatever the token, so a refresh here can come only from
                // the expiry check, not from a 401.
                if (request.url.path() == "/login/refresh") co_return tokenPairResponse(newAccess, "refresh-new");
                co_return respond(200);
            },
            tokens);
        get();
        // Two requests are the refresh and then the call itself. This is an ASSERT because back()
        // below needs a list that is not empty.
        ASSERT_EQ(transport->requests.size(), c.renewed ? 2u : 1u);
        EXPECT_EQ(bearer(transport->requests.back()), c.renewed ? newAccess : tokens.accessToken);
        EXPECT_EQ(logText("auth.log").find("Access token expires soon. Refreshing before GET /documents") !=
                      std::string::npos,
                  c.renewed);
        // The renewed case comes first, and its log line would otherwise be found in the later
        // cases, which expect none.
        std::filesystem::remove(folder.path() / "auth.log");
    }
}

TEST_F(APIClientTest, StatusRules) {
    // Longer than the log allows: the error keeps all 500 characters, while the log line is cut to
    // 300. The newline after the 300 in the expected text makes the match fail if even one more is
    // written.
    const std::string longMessage(500, 'm');
    struct Case {
        int status;
        std::string body;
        // Without an error the response must be returned to the caller, which is the rule for 302
        // as well as 200.
        std::optional<APIError> error;
        std::string logged;  // "" when nothing goes to api.log
    };
    // A message is taken from the body only if it is JSON with a string under "error". HTML or the
    // number 7 gives no message, and the log shows a dash. A 429 becomes throttled and is not
    // logged.
    const std::vector<Case> cases{
        {200, "{}", std::nullopt, ""},
        {302, "", std::nullopt, ""},
        {429, R"({"error":"slow down"})", APIError::throttled(), ""},
        {500, R"({"error":"boom"})", APIError::http(500, "boom"), "GET /documents failed status=500 error=boom"},
        {404, "<html>", APIError::http(404, std::nullopt), "GET /documents failed status=404 error=-"},
        {400, R"({"error":7})", APIError::http(400, std::nullopt), "GET /documents failed status=400 error=-"},
        {503, R"({"error":")" + longMessage + R"("})", APIError::http(503, longMessage),
         "GET /documents failed status=503 error=" + std::string(300, 'm') + "\n"},
    };
    for (const Case& c : cases) {
        makeClient([&c](const HTTPRequest&) -> QCoro::Task<HTTPResponse> { co_return respond(c.status, c.body); });
        if (c.error) {
            EXPECT_EQ(getFailure(), *c.error) << c.status;
        } else {
            EXPECT_EQ(get().status, c.status);
        }
        const std::string text = logText("api.log");
        if (c.logged.empty()) {
            EXPECT_EQ(text, "") << c.status;
        } else {
            EXPECT_NE(text.find(c.logged), std::string::npos) << text;
        }
        // The folder outlives the client of one case, so the file is removed to let the next case
        // see only its own lines.
        std::filesystem::remove(folder.path() / "api.log");
    }
}

TEST_F(APIClientTest, TransportFailureBecomesTransportErrorAndIsLogged) {
    makeClient([](const HTTPRequest&) -> QCoro::Task<HTTPResponse> {
        throw TransportError("Connection refused", 1);
        // Not reached, but co_return is what makes the lambda a coroutine. The exception is then
        // kept in the task and thrown where it is awaited, not at the call of the handler.
        co_return respond(200);
    });
    EXPECT_EQ(getFailure(), APIError::transport("Connection refused"));
    const std::string text = logText("api.log");
    EXPECT_NE(text.find("GET /documents transport error"), std::string::npos) << text;
    EXPECT_NE(text.find("Connection refused"), std::string::npos) << text;
}

// An APIError is not wrapped in a transport error, unlike the TransportError in the test above,
// and it leaves api.log empty.
TEST_F(APIClientTest, APIErrorOfTheTransportPassesUnchangedAndUnlogged) {
    makeClient([](const HTTPRequest&) -> QCoro::Task<HTTPResponse> {
        throw APIError::invalidResponse("not HTTP");
        co_return respond(200);
    });
    EXPECT_EQ(getFailure(), APIError::invalidResponse("not HTTP"));
    EXPECT_EQ(logText("api.log"), "");
}

TEST_F(APIClientTest, TwentyCallsMeetingA401ShareOneRefresh) {
    makeClientBehindAGatedRefresh();
    std::vector<QCoro::Task<HTTPResponse>> calls = startCalls(20);
    // Lets all the calls meet their 401 and gather behind the gate. The count of one below then
    // shows that they share a refresh under way, not one that had already finished.
    testing_support::drainEvents();
    EXPECT_EQ(transport->count("/login/refresh"), 1u);
    refreshAnswer.open();
    for (auto& call : calls) EXPECT_EQ(runTask(std::move(call)).status, 200);

    EXPECT_EQ(transport->count("/login/refresh"), 1u);
    // Twenty first attempts with the old token and twenty retries with the new one.
    EXPECT_EQ(transport->count("/documents"), 40u);
    for (const HTTPRequest& request : transport->requests) {
        if (request.url.path() == "/login/refresh") {
            // The refresh is authorised with the refresh token, not with the access token that was
            // refused.
            EXPECT_EQ(bearer(request), "refresh-old");
        }
    }
    // Both tokens are replaced, while the two account fields keep the values they had before.
    EXPECT_EQ(store->load(), (AuthTokens{newAccess, "refresh-new", "apple-a", "a@example.org"}));
    EXPECT_NE(logText("auth.log").find("Access token refreshed"), std::string::npos);
}

TEST_F(APIClientTest, SignInWithAnotherAccountDuringTheRefreshKeepsTheNewTokens) {
    makeClientBehindAGatedRefresh();
    std::vector<QCoro::Task<HTTPResponse>> calls = startCalls(20);
    testing_support::drainEvents();

    const AuthTokens other{makeJWT("account-b"), "refresh-b", "apple-b", std::nullopt};
    // Has to come before the gate opens, so that the refresh answer for account A finds tokens of
    // account B. That answer must be dropped, and the waiting calls must fail instead of being
    // repeated in B's name.
    store->save(other);  // the user signs in again, with account B
    refreshAnswer.open();
    for (auto& call : calls) EXPECT_THROW(runTask(std::move(call)), APIError);

    EXPECT_EQ(store->load(), other);
    EXPECT_EQ(transport->count("/login/refresh"), 1u);
    EXPECT_NE(logText("auth.log").find(
                  "Signed in with another account while the request was in progress. Not retrying it"),
              std::string::npos);
}

TEST_F(APIClientTest, A401AfterAnotherCallRenewedUsesTheStoredTokens) {
    Gate lateAnswer;
    bool held = false;
    makeClient([&](const HTTPRequest& request) -> QCoro::Task<HTTPResponse> {
        if (request.url.path() == "/login/refresh") co_return tokenPairResponse(newAccess, "refresh-new");
        // Holds back just the first request with the old token. Without the flag the second call
        // would wait at the gate too, and the gate opens only after that call has finished.
        if (bearer(request) == oldAccess && !held) {
            held = true;  // this call's 401 comes late
            co_await lateAnswer.wait();
            co_return respond(401);
        }
        co_return respond(bearer(request) == newAccess ? 200 : 401, "{}");
    });
    auto late = APIClientTestAccess::authorized(*client, "GET", "documents");
    EXPECT_EQ(get().status, 200);  // another call renews meanwhile
    EXPECT_EQ(transport->count("/login/refresh"), 1u);
    // When the late 401 arrives, the stored token is no longer the one that was sent. The call
    // must retry with the stored one, so the refresh count stays at one.
    lateAnswer.open();
    EXPECT_EQ(runTask(std::move(late)).status, 200);
    EXPECT_EQ(transport->count("/login/refresh"), 1u);
    EXPECT_EQ(bearer(transport->requests.back()), newAccess);
}

TEST_F(APIClientTest, RenewalFailures) {
    struct Case {
        HTTPResponse refreshAnswer;
        APIError error;
        bool storeCleared;
        std::string logged;
    };
    // The cases fall into two groups. The tokens are cleared when the refresh gets 401 or the
    // retry after a good refresh gets 401 again. They stay after a 500, an incomplete pair, or a
    // 201, which is refused even with a full pair in its body.
    const std::vector<Case> cases{
        {tokenPairResponse(newAccess, "refresh-new"), APIError::reauthenticationRequired(), true, ""},  // retry 401
        {respond(201, R"({"access_token":"a","refresh_token":"r"})"), APIError::http(201, std::nullopt), false, ""},
        {respond(401), APIError::reauthenticationRequired(), true, "Refresh rejected; re-authentication required"},
        {respond(200, R"({"access_token":"a"})"), APIError::invalidResponse("token pair missing"), false, ""},
        {respond(500, R"({"error":"down"})"), APIError::http(500, "down"), false, ""},
    };
    for (const Case& c : cases) {
        makeClient([&c](const HTTPRequest& request) -> QCoro::Task<HTTPResponse> {
            if (request.url.path() == "/login/refresh") co_return c.refreshAnswer;
            co_return respond(401);
        });
        EXPECT_EQ(getFailure(), c.error);
        EXPECT_EQ(store->load().has_value(), !c.storeCleared);
        if (!c.logged.empty()) {
            EXPECT_NE(logText("auth.log").find(c.logged), std::string::npos);
        }
        // Failed refreshes stay out of api.log, even the 500, which would be logged there for an
        // ordinary call.
        EXPECT_EQ(logText("api.log"), "");
        std::filesystem::remove(folder.path() / "auth.log");
    }
}

TEST_F(APIClientTest, A401DoesNotClearTokensStoredMeanwhile) {
    // The user signs in with account B while the retried request (refused with 401) or the
    // refresh (refused with 401) is out: B's tokens stay.
    const AuthTokens other{makeJWT("account-b"), "refresh-b", std::nullopt, std::nullopt};
    for (const bool refreshRefused : {false, true}) {
        // A new gate in each round, so that the second round also starts with a closed one.
        Gate answer;
        makeClient([&](const HTTPRequest& request) -> QCoro::Task<HTTPResponse> {
            const bool isRefresh = request.url.path() == "/login/refresh";
            if (isRefresh && refreshRefused) {
                co_await answer.wait();
                co_return respond(401);
            }
            if (isRefresh) co_return tokenPairResponse(newAccess, "refresh-new");
            // In the first round the refresh succeeds and it is the retry that waits here. In the
            // second the refresh itself waits above.
            if (bearer(request) == newAccess) co_await answer.wait();
            co_return respond(401);
        });
        auto call = APIClientTestAccess::authorized(*client, "GET", "documents");
        testing_support::drainEvents();
        // Account B must be stored before the 401 is let through. A refusal may clear the store
        // only while it still holds the tokens that were refused.
        store->save(other);
        answer.open();
        EXPECT_THROW(runTask(std::move(call)), APIError);
        EXPECT_EQ(store->load(), other) << refreshRefused;
    }
}

TEST_F(APIClientTest, SignOutDuringTheRefreshIsNotUndone) {
    // Hides the fixture's gate of the same name; the handler below waits on this one.
    Gate refreshAnswer;
    makeClient([&](const HTTPRequest& request) -> QCoro::Task<HTTPResponse> {
        if (request.url.path() == "/login/refresh") {
            co_await refreshAnswer.wait();
            co_return tokenPairResponse(newAccess, "refresh-new");
        }
        co_return respond(401);
    });
    auto call = APIClientTestAccess::authorized(*client, "GET", "documents");
    testing_support::drainEvents();
    store->clear();
    refreshAnswer.open();
    EXPECT_THROW(runTask(std::move(call)), APIError);
    // The refresh did deliver a new pair, but saving it would sign the user in again.
    EXPECT_EQ(store->load(), std::nullopt);
}

TEST_F(APIClientTest, AWaiterLeavingDoesNotEndTheRefresh) {
    makeClientBehindAGatedRefresh();
    CancellationToken leave;
    auto leaving = APIClientTestAccess::authorized(*client, "GET", "documents", {}, leave);
    auto staying = APIClientTestAccess::authorized(*client, "GET", "documents");
    testing_support::drainEvents();
    leave.cancel();
    // Ends while the gate is still closed, so a cancelled caller does not wait for the shared
    // refresh.
    EXPECT_THROW(runTask(std::move(leaving)), CancellationError);
    refreshAnswer.open();
    // The same refresh serves the caller that stayed, as the count of one below confirms.
    EXPECT_EQ(runTask(std::move(staying)).status, 200);
    EXPECT_EQ(transport->count("/login/refresh"), 1u);
    EXPECT_EQ(store->load()->accessToken, newAccess);
}

TEST_F(APIClientTest, FailedSaveOfRenewedTokensFailsTheCall) {
    // Loading works, so the call gets as far as the refresh, and saving the renewed pair is the
    // step that fails.
    class FailingStore final : public TokenStoring {
    public:
        std::optional<AuthTokens> load() override { return oldTokens; }
        void save(const AuthTokens&) override { throw Error("Test.StoreError", "locked", "Test", 1); }
        void clear() noexcept override {}
    };
    makeClient(renewingService);
    // Replaces the client from makeClient but keeps its transport, so renewingService still
    // answers.
    client = std::make_unique<APIClient>(QUrl("https://api.test.example/"), transport,
                                         std::make_shared<FailingStore>(), log, [] { return fixedNow; });
    try {
        get();
        FAIL() << "no failure";
    } catch (const Error& error) {
        // The store's own error must reach the caller. The type name tells it from an APIError,
        // whose name is core.APIError.
        EXPECT_EQ(error.typeName(), "Test.StoreError");
    }
}

TEST_F(APIClientTest, UndecodableRecordIsLoggedByTypeName) {
    makeClient(renewingService);
    try {
        // Valid JSON of the wrong shape, an array where a record is expected. The error and the
        // log name the record type.
        APIClientTestAccess::decode<EulaAgreement>(*client, "[1]");
        FAIL() << "decoded";
    } catch (const APIError& error) {
        EXPECT_EQ(error, APIError::invalidResponse("EulaAgreement"));
    }
    EXPECT_NE(logText("api.log").find("Failed to decode EulaAgreement"), std::string::npos);
}

// Two errors are equal only if kind, status and detail agree: the same text "a" under two kinds
// differs, and so does a missing message from a given one.
TEST(APIError, CasesPayloadsAndTexts) {
    EXPECT_EQ(APIError::http(500, "x"), APIError::http(500, "x"));
    EXPECT_NE(APIError::http(500, "x"), APIError::http(500, std::nullopt));
    EXPECT_NE(APIError::http(500, std::nullopt), APIError::http(501, std::nullopt));
    EXPECT_NE(APIError::transport("a"), APIError::invalidResponse("a"));
    EXPECT_EQ(APIError::http(404, std::nullopt).statusCode(), 404);
    EXPECT_EQ(APIError::throttled().statusCode(), std::nullopt);

    const APIError error = APIError::http(500, "secret detail");
    // The description shown for an HTTP error is the same for 500 and 400, so neither the status
    // nor the server's message gets into it.
    EXPECT_EQ(error.errorDescription(), APIError::http(400, std::nullopt).errorDescription());
    EXPECT_EQ(error.errorDescription().find("500"), std::string::npos);
    EXPECT_EQ(error.errorDescription().find("secret"), std::string::npos);
    EXPECT_EQ(error.typeName(), "core.APIError");
    // The code identifies the kind of error and is not the HTTP status: a 500 gives 0 here.
    EXPECT_EQ(error.code(), 0);
    EXPECT_EQ(APIError::throttled().code(), 4);
}
