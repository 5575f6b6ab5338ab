/*
 * Checks how document calls turn identifiers into request paths, and which identifiers they
 * refuse. The fixture's transport answers every request with the same 200, so an error can only
 * come from the client itself. The first test reads the recorded requests for escaping, bodies and
 * headers; the second feeds bad identifiers through each call that takes one and expects that
 * nothing is sent or logged.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/APIClient.h"
#include "APIClientTestSupport.h"
#include "api/APIError.h"
#include "InMemoryTokenStore.h"
#include "RunTask.h"
#include "TestFiles.h"
#include "TestFolder.h"

using namespace pavlune;
using namespace testing_support;
using namespace std::string_literals;

namespace {


// Order of the members matters: the log is built from the folder's path, so the folder has to be
// declared before it. The client comes last and is destroyed first.
class APIClientDocumentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        transport = std::make_shared<ScriptedTransport>(
            [](const HTTPRequest&) -> QCoro::Task<HTTPResponse> { co_return respond(200, R"({"documentID":"7"})"); });
        client = std::make_unique<APIClient>(QUrl("https://api.test.example/"), transport,
                                             std::make_shared<InMemoryTokenStore>(signedIn), log);
    }

    TestFolder folder;
    DiagnosticLog log{folder.path()};
    std::shared_ptr<ScriptedTransport> transport;
    std::unique_ptr<APIClient> client;
};

}  // namespace

TEST_F(APIClientDocumentsTest, SimpleEndpoints) {
    // The slash and the space must be escaped to keep the identifier one path segment: "a/b c"
    // becomes "a%2Fb%20c". Unescaped, the slash would address a different resource.
    EXPECT_EQ(runTask(client->documentProperty("a/b c")), R"({"documentID":"7"})");
    runTask(client->deleteDocument("a/b c"));
    runTask(client->putDocumentProperty("7", R"({"title":"Ünïcode"})"));
    runTask(client->pushDocumentChange());

    EXPECT_EQ(transport->sent(), (std::vector<std::string>{"GET /documents/a%2Fb%20c", "DELETE /documents/a%2Fb%20c",
                                                           "PUT /documents/7", "PUT /push"}));
    const auto& requests = transport->requests;
    for (const HTTPRequest& request : requests)
        EXPECT_EQ(request.header("Authorization"), QByteArray::fromStdString("Bearer " + signedIn.accessToken));
    // The caller's JSON goes out byte for byte, with the non-ASCII letters left as UTF-8.
    EXPECT_EQ(requests[2].body, QByteArray::fromStdString(R"({"title":"Ünïcode"})"));
    EXPECT_EQ(requests[2].header("Content-Type"), "application/json");
    // Checked apart from the list above, where the push appears as "PUT /push" without its query.
    EXPECT_EQ(requests[3].url.query(QUrl::FullyEncoded), "type=document_change");
    // Index 2 is left out because the property update is the one request here with a body.
    for (std::size_t i : {0u, 1u, 3u}) {
        EXPECT_EQ(requests[i].body, std::nullopt) << i;
        EXPECT_EQ(requests[i].header("Content-Type"), std::nullopt) << i;
    }
}

// QUrl resolves "documents/.." to "/": such identifiers never reach the transport.
TEST_F(APIClientDocumentsTest, UnusableIdentifiersAreRefusedBeforeSending) {
    // A real file, so that an upload can't fail for want of one and hide whether the identifier
    // was checked.
    const std::filesystem::path file = folder.path() / "upload.bin";
    writeTextFile(file, "x");
    using Call = std::function<QCoro::Task<>(APIClient&, const std::string&)>;
    // Each entry puts the identifier under test in one position and keeps the other arguments
    // valid. Uploads and downloads appear twice, once for the document and once for the file. The
    // captured paths live in these closures, which outlast the coroutines run from them.
    const std::vector<std::pair<std::string, Call>> calls{
        {"documentProperty", [](APIClient& c, const std::string& id) -> QCoro::Task<> { co_await c.documentProperty(id); }},
        {"deleteDocument", [](APIClient& c, const std::string& id) -> QCoro::Task<> { co_await c.deleteDocument(id); }},
        {"putDocumentProperty",
         [](APIClient& c, const std::string& id) -> QCoro::Task<> { co_await c.putDocumentProperty(id, "{}"); }},
        {"upload, document", [file](APIClient& c, const std::string& id) -> QCoro::Task<> {
             co_await c.uploadDocumentFile(id, "content_2Fcontent.pdf", file);
         }},
        {"upload, file", [file](APIClient& c, const std::string& id) -> QCoro::Task<> {
             co_await c.uploadDocumentFile("7", id, file);
         }},
        {"download, document", [this](APIClient& c, const std::string& id) -> QCoro::Task<> {
             co_await c.downloadDocumentFile(id, "content/content.pdf", std::nullopt, folder.path() / "out.pdf");
         }},
        {"download, path", [this](APIClient& c, const std::string& id) -> QCoro::Task<> {
             co_await c.downloadDocumentFile("7", id, std::nullopt, folder.path() / "out.pdf");
         }},
    };
    // The s suffix keeps the full length of "a\0b"; as a plain C string it would end at "a", which
    // is acceptable. Four identifiers through seven calls make 28 refusals.
    for (const std::string& id : {""s, "."s, ".."s, "a\0b"s}) {
        for (const auto& [name, call] : calls) {
            try {
                runTask(call(*client, id));
                // Not fatal, so the remaining combinations are still tried.
                ADD_FAILURE() << name << " accepted \"" << id << "\"";
            } catch (const APIError& error) {
                EXPECT_EQ(error, APIError::invalidResponse("invalid identifier")) << name << " \"" << id << "\"";
            }
        }
    }
    EXPECT_TRUE(transport->requests.empty());
    // A refusal is not a failed request, so it leaves no entry in the log.
    EXPECT_EQ(readFile(folder.path() / "api.log"), "");

    // Dots that are only part of a name are fine.
    for (const char* id : {"...", ".a", "a..", "%2E%2E"}) runTask(client->deleteDocument(id));
    // The percent sign is itself escaped, so "%2E%2E" travels as "%252E%252E" and stays a literal
    // name instead of decoding to two dots.
    EXPECT_EQ(transport->sent(), (std::vector<std::string>{"DELETE /documents/...", "DELETE /documents/.a",
                                                           "DELETE /documents/a..", "DELETE /documents/%252E%252E"}));
}
