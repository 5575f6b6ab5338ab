/*
 * Checks the client's calls for the document list, a single document and the favourites from
 * request to parsed result. The first fixture uses a scripted transport, which records requests
 * and gives a fixed answer, to check addresses, headers and the errors that come back. The second
 * sends the same calls through NetworkTransport to a FakeService, to show that the bodies survive
 * a real connection. In both, the client takes its access token from an in-memory store filled
 * beforehand.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/APIClient.h"
#include "APIClientTestSupport.h"
#include "api/APIError.h"
#include "documents/DocumentListing.h"
#include "DocumentModelFixtures.h"
#include "FakeService.h"
#include "documents/FavoriteTree.h"
#include "InMemoryTokenStore.h"
#include "api/NetworkTransport.h"
#include "RunTask.h"
#include "documents/ServerDocument.h"
#include "TestFolder.h"

using namespace pavlune;
using namespace testing_support;

namespace {

const std::string access = makeJWT("account-a");

// The three calls against scripted answers: what is sent, and how the readers' failures pass.
class DocumentModelEndpoints : public ::testing::Test {
protected:
    // Must run before the client is used, as nothing else in this fixture creates it. Calling it
    // again swaps in a new transport with an empty request list, while the token store and log
    // stay. Status and body are captured by value because the handler runs after this function has
    // returned.
    void answer(int status, std::string body) {
        transport = std::make_shared<ScriptedTransport>([status, body](const HTTPRequest&) -> QCoro::Task<HTTPResponse> {
            co_return respond(status, body);
        });
        client = std::make_unique<APIClient>(QUrl("https://api.test.example/"), transport, store, log);
    }

    // Returns the error for comparison, so a test can check its content as well as its type. Other
    // exception types pass through and fail the test. ADD_FAILURE does not leave the function,
    // hence the placeholder error at the end.
    template <typename Call>
    APIError failure(Call call) {
        try {
            call();
        } catch (const APIError& error) {
            return error;
        }
        ADD_FAILURE() << "the call did not fail with APIError";
        return APIError::invalidResponse("no failure");
    }

    // Members are destroyed in reverse order, so the client goes before the log and store it was
    // given, and the log before its folder.
    TestFolder folder;
    DiagnosticLog log{folder.path()};
    std::shared_ptr<InMemoryTokenStore> store =
        std::make_shared<InMemoryTokenStore>(AuthTokens{access, "refresh", std::nullopt, std::nullopt});
    std::shared_ptr<ScriptedTransport> transport;
    std::unique_ptr<APIClient> client;
};

TEST_F(DocumentModelEndpoints, SendAuthorisedGets) {
    // One body serves the three calls, since each reader takes the key it needs and ignores the
    // others. It holds no document identifier, so the id() checked below comes from the one asked
    // for.
    answer(200, R"({"pages":[],"favorite":{"root":{"id":"r"}},"documents":[5]})");
    EXPECT_EQ(runTask(client->documentList()).size(), 1u);
    EXPECT_EQ(runTask(client->document("a/b c")).id(), "a/b c");
    EXPECT_EQ(runTask(client->favorites()).root.id, "r");

    ASSERT_EQ(transport->requests.size(), 3u);
    // The slash in "a/b c" must become %2F, or the identifier would split into two path segments.
    // The address is compared fully encoded because QUrl's default text form shows %20 as a plain
    // space.
    const char* paths[] = {"/documents", "/documents/a%2Fb%20c", "/documents/favorite"};
    for (std::size_t i = 0; i < 3; ++i) {
        const HTTPRequest& request = transport->requests[i];
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.url.toString(QUrl::FullyEncoded).toStdString(), std::string("https://api.test.example") + paths[i]);
        EXPECT_EQ(bearer(request), access);
        EXPECT_EQ(request.header("Accept"), "application/json");
        EXPECT_EQ(request.header("Content-Type"), std::nullopt);
        EXPECT_FALSE(request.body.has_value());
    }
}

TEST_F(DocumentModelEndpoints, UnusableIdentifiersAreNeverSent) {
    answer(200, R"({"pages":[]})");
    // The last identifier is given its length, since a plain C string would end at the NUL and
    // leave a usable "a". The scripted answer is a valid document, so an identifier that got
    // through would succeed and be noticed.
    for (const std::string& id : {std::string(), std::string("."), std::string(".."), std::string("a\0b", 3)}) {
        EXPECT_EQ(failure([&] { runTask(client->document(id)); }), APIError::invalidResponse("invalid identifier"))
            << id;
    }
    EXPECT_TRUE(transport->requests.empty());
}

TEST_F(DocumentModelEndpoints, ReaderFailuresPassUnchanged) {
    answer(200, "<html>not JSON</html>");
    EXPECT_THROW(runTask(client->documentList()), JsonError);
    EXPECT_THROW(runTask(client->document("1")), JsonError);
    EXPECT_THROW(runTask(client->favorites()), JsonError);

    // Valid JSON of the wrong shape gives an APIError naming what was missing, whereas text that
    // is no JSON gives a JsonError.
    answer(200, "[]");
    EXPECT_EQ(failure([&] { runTask(client->document("1")); }),
              APIError::invalidResponse("document property missing"));
    EXPECT_EQ(failure([&] { runTask(client->favorites()); }), APIError::invalidResponse("favorite"));

    answer(200, R"({"pages":[{"contentPath":"../x"}]})");
    EXPECT_EQ(failure([&] { runTask(client->document("1")); }), APIError::invalidResponse("unsafe path ../x"));

    // The service's own refusals are the client's errors, unparsed.
    answer(404, R"({"error":"no such document"})");
    EXPECT_EQ(failure([&] { runTask(client->document("1")); }), APIError::http(404, "no such document"));
}

// The same calls with the real transport against the stand-in service.
class DocumentModelEndpointsService : public ::testing::Test {
protected:
    void SetUp() override {
        NetworkTransport::Options options;
        // The transport is built from these options, so the service's certificate authority has to
        // be added first for the connection to be accepted.
        options.extraCACertificates = service.authority();
        client = std::make_unique<APIClient>(service.baseURL(), std::make_shared<NetworkTransport>(options), store, log);
    }

    // Wraps the fixture's text as a string, so the service sends it as written and not as a nested
    // JSON value.
    static nlohmann::json body(const std::string& fixture) { return {{"body", documentModelBody(fixture)}}; }

    FakeService service;
    TestFolder folder;
    DiagnosticLog log{folder.path()};
    std::shared_ptr<InMemoryTokenStore> store =
        std::make_shared<InMemoryTokenStore>(AuthTokens{access, "refresh", std::nullopt, std::nullopt});
    std::unique_ptr<APIClient> client;
};

TEST_F(DocumentModelEndpointsService, ReadsEveryShapeTheServiceSends) {
    const char* lists[] = {"list-mixed.json", "list-documents-key.json", "list-nested-data.json"};
    // The three list answers share one path and are expected in turn, so the loop below must ask
    // in the order of lists.
    service.setRoutes(
        {{"routes",
          {{{"method", "GET"}, {"path", "/documents"}, {"responses", {body(lists[0]), body(lists[1]), body(lists[2])}}},
           {{"method", "GET"}, {"path", "/documents/1700000000123"}, {"response", body("document-property-text.json")}},
           {{"method", "GET"}, {"path", "/documents/favorite"}, {"response", body("favorites-text.json")}}}}});

    for (const char* list : lists) {
        const auto documents = runTask(client->documentList());
        EXPECT_FALSE(documents.empty()) << list;
        // What the lists should contain is checked in the DocumentListing tests; here it matters
        // that the received body parses to the same result as the fixture itself.
        EXPECT_EQ(documents, DocumentListing::parse(documentModelBody(list))) << list;
    }

    const ServerDocument document = runTask(client->document("1700000000123"));
    EXPECT_EQ(document.id(), "1700000000123");
    EXPECT_EQ(document.version(), 5);
    EXPECT_EQ(document.title(), "Quarterly report");
    EXPECT_EQ(document.pages().size(), 2u);

    const FavoriteTree tree = runTask(client->favorites());
    EXPECT_EQ(tree.version, "17");
    EXPECT_EQ(tree.directory("A1").value().name, "Reports");

    const auto recorded = service.requests();
    // Three list calls, one document and the favourites make five; a repeated or extra request
    // would change the count.
    ASSERT_EQ(recorded.size(), 5u);
    for (const RecordedRequest& request : recorded) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.header("Authorization"), "Bearer " + access);
        EXPECT_EQ(request.header("X-Client-Version"), "Quoddle/1.0.0");
    }
}

TEST_F(DocumentModelEndpointsService, ABodyThatIsNotJSONGivesTheReadersError) {
    // Three ways for a body not to be JSON: a web page, nothing at all, and an object cut off in
    // the middle.
    service.setRoutes({{"routes",
                        {{{"path", "/documents"}, {"response", {{"body", "<html>busy</html>"}}}},
                         {{"path", "/documents/7"}, {"response", {{"body", ""}}}},
                         {{"path", "/documents/favorite"}, {"response", {{"body", "{\"root\":"}}}}}}});
    EXPECT_THROW(runTask(client->documentList()), JsonError);
    EXPECT_THROW(runTask(client->document("7")), JsonError);
    EXPECT_THROW(runTask(client->favorites()), JsonError);
}

}  // namespace
