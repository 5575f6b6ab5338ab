// One request from its head to its response, driven over real loopback connections.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Base64.h"
#include "IPPDecoder.h"
#include "IPPEncoder.h"
#include "IPPServerHarness.h"

namespace pavlune {
namespace {

using namespace pavlune::testkit;


IPPMessage decodedBody(const ClientResponse& response) {
    const std::vector<std::uint8_t> bytes(response.body.begin(), response.body.end());
    return IPPDecoder::decode(bytes).message;
}

class HTTPSessionTest : public ::testing::Test {
protected:
    void SetUp() override { harness.start(); }

    // A request on the same connection is still served: the previous body was read to its end.
    void expectServedAgain(LoopbackClient& client) {
        client.send(post(getPrinterAttributes));
        const std::optional<ClientResponse> again = client.readResponse();
        ASSERT_TRUE(again);
        EXPECT_EQ(again->status, 200);
    }

    ServerHarness harness;
};

struct Refusal {
    const char* name;
    std::string request;
    int status;
    std::string extraHeader;  // the one header line after the common ones, or empty
};

TEST_F(HTTPSessionTest, RefusedRequestsAreAnsweredAfterTheirBodyAndKeepTheConnection) {
    const std::string body = "hello";
    const std::vector<Refusal> cases = {
        {"GET", "GET /ipp/print HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", 405, "Allow: POST"},
        {"lower-case post", "post /ipp/print HTTP/1.1\r\nContent-Type: application/ipp\r\nContent-Length: 5\r\n\r\nhello",
         405, "Allow: POST"},
        {"other path", post(body, "", "/other"), 404, ""},
        {"trailing slash", post(body, "", "/ipp/print/"), 404, ""},
        {"wrong path with Expect", post(body, "Expect: 100-continue\r\n", "/printers/x"), 404, ""},
        {"no content type", "POST /ipp/print HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", 400, ""},
        {"other content type", "POST /ipp/print HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello", 400,
         ""},
        {"compressed content", post(getPrinterAttributes, "Content-Encoding: gzip\r\n"), 400, ""},
        {"compressed transfer",
         "POST /ipp/print HTTP/1.1\r\nContent-Type: application/ipp\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
         "5\r\nhello\r\n0\r\n\r\n",
         400, ""},
    };
    for (const Refusal& refusal : cases) {
        SCOPED_TRACE(refusal.name);
        LoopbackClient client(harness.port);
        client.send(refusal.request);
        const std::optional<ClientResponse> response = client.readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, refusal.status);  // never a "100 Continue" first
        EXPECT_TRUE(response->hasHeaderLine("Connection: Keep-Alive"));
        EXPECT_TRUE(response->hasHeaderLine("Content-Length: 0"));
        std::vector<std::string> expectedNames = {"Date", "Server", "Content-Length", "Connection"};
        if (!refusal.extraHeader.empty()) {
            EXPECT_TRUE(response->hasHeaderLine(refusal.extraHeader));
            expectedNames.push_back(refusal.extraHeader.substr(0, refusal.extraHeader.find(':')));
        }
        EXPECT_EQ(response->headerNames(), expectedNames);
        expectServedAgain(client);
    }
    EXPECT_TRUE(harness.handler->seen().size() == cases.size());  // only the follow-up requests
    EXPECT_TRUE(harness.warnings().empty());
}

TEST_F(HTTPSessionTest, ARefusalWithoutKeepAliveClosesTheConnection) {
    LoopbackClient client(harness.port);
    client.send("GET / HTTP/1.0\r\n\r\n");
    const std::optional<ClientResponse> response = client.readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 405);
    EXPECT_TRUE(response->hasHeaderLine("Connection: close"));
    EXPECT_TRUE(client.closedByPeer());
}

TEST_F(HTTPSessionTest, TheResourcePathAndTheRootAreServed) {
    for (const char* path : {"/ipp/print", "/", "/ipp/print?waitjob=false"}) {
        SCOPED_TRACE(path);
        LoopbackClient client(harness.port);
        client.send(post(getPrinterAttributes, "", path));
        const std::optional<ClientResponse> response = client.readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->headerNames(),
                  (std::vector<std::string>{"Date", "Server", "Content-Length", "Connection", "Content-Type"}));
        EXPECT_TRUE(response->hasHeaderLine("Server: Pavlune-IPP"));
        EXPECT_TRUE(response->hasHeaderLine("Content-Type: application/ipp"));
        EXPECT_EQ(decodedBody(*response), RecordingHandler::answerTo(ippRequest(IPPOperation::getPrinterAttributes)));
    }
    const auto seen = harness.handler->seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].request.message, ippRequest(IPPOperation::getPrinterAttributes));
    EXPECT_FALSE(seen[0].request.documentURL);
    EXPECT_FALSE(seen[0].request.authenticatedUser);
}

TEST_F(HTTPSessionTest, ContentTypeParametersPass) {
    LoopbackClient client(harness.port);
    client.send("POST /ipp/print HTTP/1.1\r\nContent-Type: Application/IPP; charset=utf-8\r\nContent-Length: " +
                std::to_string(getPrinterAttributes.size()) + "\r\n\r\n" + getPrinterAttributes);
    const std::optional<ClientResponse> response = client.readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
}

TEST_F(HTTPSessionTest, ExpectContinueGetsTheInterimResponseFirst) {
    LoopbackClient client(harness.port);
    client.send("POST /ipp/print HTTP/1.1\r\nContent-Type: application/ipp\r\nExpect: 100-continue\r\nContent-Length: " +
                std::to_string(getPrinterAttributes.size()) + "\r\n\r\n");
    ASSERT_TRUE(client.receivesWithin(std::chrono::seconds(10)));
    client.send(getPrinterAttributes);
    const std::optional<ClientResponse> interim = client.readResponse();
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->head, "HTTP/1.1 100 Continue");
    const std::optional<ClientResponse> final = client.readResponse();
    ASSERT_TRUE(final);
    EXPECT_EQ(final->status, 200);
}

TEST_F(HTTPSessionTest, PipelinedRequestsAreAnsweredInOrder) {
    LoopbackClient client(harness.port);
    const std::string second = ippBytes(ippRequest(IPPOperation::getPrinterAttributes, 99));
    client.send(post(getPrinterAttributes) + post(second));
    const std::optional<ClientResponse> first = client.readResponse();
    const std::optional<ClientResponse> next = client.readResponse();
    ASSERT_TRUE(first && next);
    EXPECT_EQ(decodedBody(*first).requestID, 7);
    EXPECT_EQ(decodedBody(*next).requestID, 99);
}

TEST_F(HTTPSessionTest, AnAnswerGivenAtOnceIsSentAsItIsAndHandleAnswersTheRest) {
    struct Case {
        const char* name;
        std::function<std::optional<std::vector<std::uint8_t>>(const IPPServerRequest&)> atOnce;
        bool handled;  // whether handle() answered
    };
    // Any bytes the handler encoded, sent unchanged: here an answer with another request id.
    const std::vector<std::uint8_t> encoded = IPPEncoder::encode(RecordingHandler::answerTo(ippRequest(
        IPPOperation::getPrinterAttributes, 41)));
    const std::vector<Case> cases = {
        {"at once", [&](const IPPServerRequest&) { return std::optional(encoded); }, false},
        {"left to handle()", [](const IPPServerRequest&) { return std::optional<std::vector<std::uint8_t>>(); }, true},
        {"throws", [](const IPPServerRequest&) -> std::optional<std::vector<std::uint8_t>> {
             throw std::runtime_error("no answer at once");
         }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerHarness server;
        server.handler->atOnce = c.atOnce;
        server.start();
        LoopbackClient client(server.port);
        client.send(post(getPrinterAttributes));
        const std::optional<ClientResponse> response = client.readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(decodedBody(*response).requestID, c.handled ? 7 : 41);
        EXPECT_EQ(server.handler->seen().size(), c.handled ? 1u : 0u);
        // The connection serves the next request.
        client.send(post(getPrinterAttributes));
        EXPECT_TRUE(client.readResponse());
        EXPECT_TRUE(server.warnings().empty());
    }
}

struct DocumentCase {
    const char* name;
    std::size_t chunk;  // 0: Content-Length body
};

TEST_F(HTTPSessionTest, TheDocumentAfterTheMessageIsStoredPrivatelyAndRemovedAfterTheAnswer) {
    harness.handler->documentsAccepted = true;
    std::string document;
    for (int i = 0; i < 5000; ++i) document += "page " + std::to_string(i) + "\n";
    const std::vector<DocumentCase> cases = {{"content length", 0}, {"one-byte chunks", 1}, {"7-byte chunks", 7},
                                             {"large chunks", 100'000}};
    for (const DocumentCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackClient client(harness.port);
        const std::string body = printJob + document;
        client.send(c.chunk == 0 ? post(body) : chunkedPost(body, c.chunk));
        const std::optional<ClientResponse> response = client.readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200);
        const auto seen = harness.handler->seen();
        ASSERT_FALSE(seen.empty());
        const auto& last = seen.back();
        EXPECT_EQ(last.request.message, ippRequest(IPPOperation::printJob));
        ASSERT_TRUE(last.request.documentURL);
        EXPECT_EQ(last.request.documentURL->parent_path(), harness.incoming);
        const std::string name = last.request.documentURL->filename().string();
        EXPECT_TRUE(name.starts_with("incoming-") && name.ends_with(".dat")) << name;
        EXPECT_EQ(last.document, document);
        EXPECT_EQ(last.documentMode, 0600u);
        EXPECT_TRUE(harness.uploads().empty());
    }
    struct stat status {};
    ASSERT_EQ(::stat(harness.incoming.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
}

TEST_F(HTTPSessionTest, APrintJobWithoutDocumentBytesGetsAnEmptyUpload) {
    harness.handler->documentsAccepted = true;
    LoopbackClient client(harness.port);
    client.send(post(printJob));
    const std::optional<ClientResponse> response = client.readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    const auto seen = harness.handler->seen();
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_TRUE(seen[0].request.documentURL);
    EXPECT_EQ(seen[0].document, "");
}

TEST_F(HTTPSessionTest, BytesAfterTheMessageAreDroppedWhenTheOperationTakesNoDocument) {
    LoopbackClient client(harness.port);
    client.send(chunkedPost(getPrinterAttributes + std::string(300'000, 'x'), 4096));
    const std::optional<ClientResponse> response = client.readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_FALSE(harness.handler->seen().at(0).request.documentURL);
    expectServedAgain(client);
    EXPECT_TRUE(harness.uploads().empty());
}

TEST_F(HTTPSessionTest, AnUploadTheHandlerMovedAwayIsNoError) {
    harness.handler->documentsAccepted = true;
    const std::filesystem::path kept = harness.folder.path() / "kept.pdf";
    harness.handler->duringHandle = [&](const IPPServerRequest& request) {
        std::filesystem::rename(*request.documentURL, kept);
    };
    LoopbackClient client(harness.port);
    client.send(post(printJob + "%PDF-1.7"));
    const std::optional<ClientResponse> response = client.readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(std::filesystem::file_size(kept), 8u);
    expectServedAgain(client);
    EXPECT_TRUE(harness.warnings().empty());
}

TEST_F(HTTPSessionTest, CredentialsAreCheckedOnlyWhenTheHandlerAsks) {
    harness.handler->documentsAccepted = true;
    harness.handler->authenticationRequired = true;
    const std::string good = "Authorization: BASIC " + Base64::encode("pavlune:secret") + "\r\n";

    struct Case {
        const char* name;
        std::string header;
    };
    for (const Case& c : std::vector<Case>{{"missing", ""},
                                           {"wrong password", "Authorization: Basic " + Base64::encode("pavlune:nope") + "\r\n"},
                                           {"bearer", "Authorization: Bearer abc\r\n"}}) {
        SCOPED_TRACE(c.name);
        LoopbackClient client(harness.port);
        client.send(post(printJob + "document", c.header));
        const std::optional<ClientResponse> response = client.readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 401);
        EXPECT_TRUE(response->hasHeaderLine("WWW-Authenticate: Basic realm=\"Pavlune\""));
        EXPECT_TRUE(response->hasHeaderLine("Connection: Keep-Alive"));
        client.send(post(printJob + "document", good));
        const std::optional<ClientResponse> again = client.readResponse();
        ASSERT_TRUE(again);
        EXPECT_EQ(again->status, 200);
    }
    const auto seen = harness.handler->seen();
    ASSERT_EQ(seen.size(), 3u);  // a refused request never reaches the handler
    EXPECT_EQ(seen[0].request.authenticatedUser, "pavlune");
    EXPECT_EQ(seen[0].document, "document");

    // Without the need, the header is not even read.
    harness.handler->authenticationRequired = false;
    LoopbackClient client(harness.port);
    client.send(post(getPrinterAttributes, "Authorization: Bearer abc\r\n"));
    ASSERT_TRUE(client.readResponse());
    EXPECT_FALSE(harness.handler->seen().back().request.authenticatedUser);
}

TEST_F(HTTPSessionTest, ABodyThatEndsBeforeTheMessageGetsBadRequestAndTheConnectionEnds) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"short content length", post(printJob.substr(0, 20))},
        {"no body at all", "POST /ipp/print HTTP/1.1\r\nContent-Type: application/ipp\r\n\r\n"},
        {"empty chunked body", chunkedPost("", 1)},
    };
    for (const auto& [name, request] : cases) {
        SCOPED_TRACE(name);
        LoopbackClient client(harness.port);
        client.send(request);
        const std::optional<ClientResponse> response = client.readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 400);
        EXPECT_TRUE(response->hasHeaderLine("Connection: close"));
        EXPECT_TRUE(client.closedByPeer());
    }
    EXPECT_TRUE(harness.warnings().empty());
}

TEST_F(HTTPSessionTest, AnUnreadableRequestGetsBadRequestAndOneWarning) {
    std::string unknownGroup = ippBytes(ippRequest(IPPOperation::getPrinterAttributes));
    unknownGroup.insert(8, 1, '\x06');
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"GET /\r\n\r\n", "malformed(\"bad request line\")"},
        {post(unknownGroup), "malformed(\"unknown group tag 6\")"},
        {"POST /ipp/print HTTP/1.1\r\nContent-Type: application/ipp\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         "malformed(\"bad chunk size\")"},
        {"POST /ipp/print HTTP/1.1\r\nX-Filler: " + std::string(70'000, 'a'), "malformed(\"header too large\")"},
        // RFC 9112: either would let a front end and this server read different requests.
        {"POST /ipp/print HTTP/1.1\r\nContent-Type: application/ipp\r\nTransfer-Encoding : chunked\r\n\r\n"
         "0\r\n\r\n",
         "malformed(\"whitespace before colon\")"},
        {"POST /ipp/print HTTP/1.1\r\nContent-Type: application/ipp\r\nContent-Length: " +
             std::to_string(getPrinterAttributes.size()) + "\r\nContent-Length: 3\r\n\r\n" + getPrinterAttributes,
         "malformed(\"conflicting content-length\")"},
    };
    std::size_t expectedWarnings = 0;
    for (const auto& [request, error] : cases) {
        SCOPED_TRACE(error);
        LoopbackClient client(harness.port);
        client.send(request);
        const std::optional<ClientResponse> response = client.readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 400);
        EXPECT_TRUE(response->hasHeaderLine("Connection: close"));
        client.shutdownSending();
        EXPECT_TRUE(client.closedByPeer());
        const std::vector<std::string> warnings = harness.awaitWarnings(++expectedWarnings);
        ASSERT_EQ(warnings.size(), expectedWarnings);
        EXPECT_EQ(warnings.back(), "HTTP session error: " + error);
    }
}

TEST_F(HTTPSessionTest, AnIPPPartOverTheLimitIsRefused) {
    // A message that never ends: one attribute after another, 4 MiB and more.
    std::string endless = ippBytes(ippRequest(IPPOperation::printJob));
    endless.pop_back();  // no end-of-attributes tag
    const std::string value(60'000, 'v');
    while (endless.size() <= 4'194'304 + 100'000) {
        endless += '\x41';
        endless += std::string("\x00\x01", 2) + "x";
        endless += static_cast<char>(value.size() >> 8);
        endless += static_cast<char>(value.size() & 0xFF);
        endless += value;
    }
    LoopbackClient client(harness.port);
    client.trySend(chunkedPost(endless, 4096));
    const std::optional<ClientResponse> response = client.readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 400);
    EXPECT_TRUE(response->hasHeaderLine("Connection: close"));
    const std::vector<std::string> warnings = harness.awaitWarnings(1);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "HTTP session error: malformed(\"IPP attributes too large\")");
    EXPECT_TRUE(harness.handler->seen().empty());
}

TEST_F(HTTPSessionTest, APeerThatVanishesMidUploadLeavesNoFileAndNoLogLine) {
    harness.handler->documentsAccepted = true;
    for (const bool abrupt : {false, true}) {
        SCOPED_TRACE(abrupt ? "reset" : "closed");
        {
            LoopbackClient client(harness.port);
            client.send("POST /ipp/print HTTP/1.1\r\nContent-Type: application/ipp\r\nContent-Length: 100000000\r\n\r\n" +
                        printJob + std::string(200'000, 'd'));
            ASSERT_TRUE(ServerHarness::eventually([&] {
                const auto files = harness.uploads();
                std::error_code error;
                return files.size() == 1 && std::filesystem::file_size(files[0], error) == 200'000;
            }));
            abrupt ? client.reset() : client.close();
        }
        EXPECT_TRUE(ServerHarness::eventually([&] { return harness.uploads().empty(); }));
        // Every connection is served on one strand: once this is answered, the vanished one is done.
        LoopbackClient probe(harness.port);
        probe.send(post(getPrinterAttributes));
        ASSERT_TRUE(probe.readResponse());
    }
    EXPECT_TRUE(harness.warnings().empty());
    EXPECT_EQ(harness.handler->seen().size(), 2u);  // the probes only
}

TEST(HTTPSessionUndeliveredTest, TheHandlerHearsOfAnAnswerItsClientWasGoneFor) {
    struct Case {
        const char* name;
        std::function<void(LoopbackClient&)> leave;  // none: the client stays for the answer
    };
    const std::vector<Case> cases = {
        {"closed", [](LoopbackClient& client) { client.close(); }},
        {"reset", [](LoopbackClient& client) { client.reset(); }},
        {"stopped sending", [](LoopbackClient& client) { client.shutdownSending(); }},
        {"stays", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerHarness harness;
        harness.handler->documentsAccepted = true;
        harness.handler->duringHandle = [&](const IPPServerRequest&) { harness.handlerGate.pass(); };
        harness.start();
        LoopbackClient client(harness.port);
        client.send(post(ippBytes(ippRequest(IPPOperation::printJob, 5)) + "document"));
        ASSERT_TRUE(harness.handlerGate.awaitArrivals(1));
        if (c.leave) c.leave(client);
        harness.handlerGate.open();
        if (c.leave) {
            using Undelivered = std::vector<std::pair<std::int32_t, std::int32_t>>;
            EXPECT_EQ(harness.handler->awaitUndelivered(1), (Undelivered{{5, 5}}));
        } else {
            const std::optional<ClientResponse> response = client.readResponse();
            ASSERT_TRUE(response);
            EXPECT_EQ(response->status, 200);
            EXPECT_TRUE(harness.handler->undelivered().empty());
        }
        EXPECT_TRUE(ServerHarness::eventually([&] { return harness.uploads().empty(); }));
        EXPECT_TRUE(harness.warnings().empty());
    }
}

TEST(HTTPSessionFolderTest, TheIncomingFolderIsNeverMadeWithItsParents) {
    ServerHarness harness({}, "missing/.incoming");
    harness.handler->documentsAccepted = true;
    harness.start();
    LoopbackClient client(harness.port);
    client.send(post(printJob + "document"));
    const std::optional<ClientResponse> response = client.readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 500);
    EXPECT_TRUE(response->hasHeaderLine("Connection: close"));
    const std::vector<std::string> warnings = harness.awaitWarnings(1);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("HTTP session error: cannot create folder")) << warnings[0];
    EXPECT_FALSE(std::filesystem::exists(harness.folder.path() / "missing"));
    EXPECT_TRUE(harness.handler->seen().empty());
}

}  // namespace
}  // namespace pavlune
