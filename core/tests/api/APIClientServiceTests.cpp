/*
 * Runs the client over real HTTP against a local service, to cover what scripted answers can't:
 * token renewal on the wire, timeouts and calls that overlap. A test first sets the service's
 * routes, then builds the client with makeClient(), makes its calls and reads back the requests
 * the service recorded. The store is shared with the client, so the tests can see which tokens it
 * holds afterwards. Two of the tests also search the logs for tokens and query values.
 */
#include <gtest/gtest.h>

#include "api/APIClient.h"
#include "APIClientTestSupport.h"
#include "api/APIError.h"
#include "DiagnosticLog.h"
#include "FakeService.h"
#include "InMemoryTokenStore.h"
#include "api/NetworkTransport.h"
#include "RunTask.h"
#include "TestFolder.h"

using namespace pavlune;
using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// The client with the real transport against the stand-in service.
class APIClientServiceTest : public ::testing::Test {
protected:
    // Has to be called before a test uses client, which is null until then. It is not part of the
    // set-up because one test needs a much shorter timeout.
    void makeClient(std::chrono::milliseconds requestTimeout = 60s) {
        client = serviceClient(service, store, log, requestTimeout);
    }

    // Nothing secret in any log file: not in the client's folder, nor in the application's.
    void expectNoSecretsLogged(const std::vector<std::string>& secrets) {
        const std::string text = allLogText(folder.path()) + allLogText(DiagnosticLog::app().logDirectory());
        for (const std::string& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }

    FakeService service;
    TestFolder folder;
    DiagnosticLog log{folder.path()};
    // Values made with unique() mean that a match in the application's log, which outlives a
    // single test, points to this test.
    const std::string oldAccess = makeJWT("account-a", std::nullopt, unique("old"));
    const std::string newAccess = makeJWT("account-a", std::nullopt, unique("new"));
    const std::string oldRefresh = unique("refresh-old-");
    const std::string newRefresh = unique("refresh-new-");
    std::shared_ptr<InMemoryTokenStore> store =
        std::make_shared<InMemoryTokenStore>(AuthTokens{oldAccess, oldRefresh, std::nullopt, std::nullopt});
    std::unique_ptr<APIClient> client;
};

}  // namespace

TEST_F(APIClientServiceTest, RenewsAfterA401WithClientVersionOnlyOnServiceRequests) {
    const std::string querySecret = unique("query-");
    const std::string signature = unique("sig-");
    // A request with the new token fits both /documents routes, so the one with the condition
    // stands first and has to win over the general 401. The refresh route demands the old refresh
    // token as its bearer.
    service.setRoutes(
        {{"routes",
          {{{"method", "POST"},
            {"path", "/login/refresh"},
            {"when", {{"authorization", "Bearer " + oldRefresh}}},
            {"response", {{"json", {{"access_token", newAccess}, {"refresh_token", newRefresh}}}}}},
           {{"path", "/documents"},
            {"when", {{"authorization", "Bearer " + newAccess}}},
            {"response", {{"json", nlohmann::json::array()}}}},
           {{"path", "/documents"}, {"response", {{"status", 401}, {"json", {{"error", "expired"}}}}}},
           {{"path", "/moved"}, {"response", {{"status", 302}, {"headers", {{"Location", "/elsewhere"}}}}}},
           {{"path", "/broken"}, {"response", {{"status", 500}, {"json", {{"error", "broken"}}}}}},
           {{"path", "/object"}, {"response", {{"status", 200}}}}}}});
    makeClient();

    // One call, three requests: the old token gets a 401, the refresh brings a new pair, and the
    // request is repeated with the new token. The caller sees just the final 200.
    const HTTPResponse listed =
        runTask(APIClientTestAccess::authorized(*client, "GET", "documents", {{"secret", querySecret}}));
    EXPECT_EQ(listed.status, 200);
    EXPECT_EQ(listed.body, "[]");
    EXPECT_EQ(store->load()->accessToken, newAccess);
    EXPECT_EQ(store->load()->refreshToken, newRefresh);

    // 3xx answers reach the caller as success, unfollowed.
    EXPECT_EQ(runTask(APIClientTestAccess::authorized(*client, "GET", "moved")).status, 302);
    EXPECT_THROW(runTask(APIClientTestAccess::authorized(*client, "GET", "broken", {{"secret", querySecret}})),
                 APIError);

    // A storage host: another host, so no client-version header.
    HTTPRequest storage;
    storage.url = service.otherHostURL("/object?X-Signature=" + signature);
    EXPECT_EQ(runTask(APIClientTestAccess::send(*client, storage, "GET /object")).status, 200);

    const auto recorded = service.requests();
    // The three from the first call, then /moved, /broken and /object. A followed redirect would
    // add a seventh for /elsewhere.
    ASSERT_EQ(recorded.size(), 6u);
    // The query value did go out, so its absence from the logs below means something.
    EXPECT_EQ(recorded[0].target, "/documents?secret=" + querySecret);
    EXPECT_EQ(recorded[0].header("Authorization"), "Bearer " + oldAccess);
    EXPECT_EQ(recorded[1].path, "/login/refresh");
    // The refresh is a POST, but it sends no content type: the token travels in the Authorization
    // header.
    EXPECT_EQ(recorded[1].header("Content-Type"), std::nullopt);
    EXPECT_EQ(recorded[1].header("Accept"), std::nullopt);
    EXPECT_EQ(recorded[2].header("Authorization"), "Bearer " + newAccess);
    for (const RecordedRequest& request : recorded) {
        // The two loopback addresses stand for the service and the storage host. Tokens and the
        // client version must go to the first and not to the second.
        const bool serviceHost = request.host == "127.0.0.1";
        EXPECT_EQ(request.header("X-Client-Version"),
                  serviceHost ? std::optional<std::string>("Quoddle/1.0.0") : std::nullopt)
            << request.target;
        EXPECT_EQ(request.header("Authorization").has_value(), serviceHost) << request.target;
        EXPECT_EQ(request.header("Cookie"), std::nullopt) << request.target;
    }
    // Makes sure the loop really saw a request to the other host; otherwise its storage side would
    // have gone untested.
    EXPECT_EQ(recorded.back().host, "127.0.0.2");

    EXPECT_NE(readFile(folder.path() / "api.log").find("GET /broken failed status=500 error=broken"),
              std::string::npos);
    expectNoSecretsLogged({oldAccess, newAccess, oldRefresh, newRefresh, querySecret, signature});
}

TEST_F(APIClientServiceTest, StalledAnswerEndsInTransportError) {
    const std::string querySecret = unique("query-");
    // The service holds its answer for 30 seconds, far beyond the client's 300 ms, so the client's
    // own timeout has to end the call.
    service.setRoutes({{"routes", {{{"path", "/documents"}, {"response", {{"stall", 30}}}}}}});
    makeClient(300ms);
    try {
        runTask(APIClientTestAccess::authorized(*client, "GET", "documents", {{"secret", querySecret}}));
        FAIL() << "no failure";
    } catch (const APIError& error) {
        EXPECT_EQ(error, APIError::transport("The request timed out."));
    }
    EXPECT_NE(readFile(folder.path() / "api.log").find("GET /documents transport error"), std::string::npos);
    // A timeout says nothing about the tokens, so the sign-in must be kept.
    EXPECT_EQ(store->load()->accessToken, oldAccess);
    expectNoSecretsLogged({oldAccess, oldRefresh, querySecret});
}

TEST_F(APIClientServiceTest, TwentyCallsMeetingA401SendOneRefresh) {
    // The 0.2 second delay keeps the refresh open long enough for the other calls to meet their
    // 401 while it is under way.
    service.setRoutes(
        {{"routes",
          {{{"method", "POST"},
            {"path", "/login/refresh"},
            {"response", {{"delay", 0.2}, {"json", {{"access_token", newAccess}, {"refresh_token", newRefresh}}}}}},
           {{"path", "/documents"},
            {"when", {{"authorization", "Bearer " + newAccess}}},
            {"response", {{"json", nlohmann::json::array()}}}},
           {{"path", "/documents"}, {"response", {{"status", 401}}}}}}});
    makeClient();
    std::vector<QCoro::Task<HTTPResponse>> calls;
    // A QCoro task starts running when it is created, so all twenty calls are under way before the
    // first one is waited for. Waiting inside this loop would run them one after another and prove
    // nothing about sharing.
    for (int i = 0; i < 20; ++i) calls.push_back(APIClientTestAccess::authorized(*client, "GET", "documents"));
    for (auto& call : calls) EXPECT_EQ(runTask(std::move(call)).status, 200);

    std::size_t refreshes = 0;
    std::size_t documents = 0;
    for (const RecordedRequest& request : service.requests()) (request.path == "/login/refresh" ? refreshes : documents)++;
    EXPECT_EQ(refreshes, 1u);
    // Twenty first attempts answered 401 and twenty repeats with the new token. The single refresh
    // is counted separately.
    EXPECT_EQ(documents, 40u);
    EXPECT_EQ(store->load()->accessToken, newAccess);
}
