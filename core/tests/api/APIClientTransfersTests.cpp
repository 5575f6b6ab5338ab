// Presigned transfers against a scripted transport: how presign answers are read, and what each
// storage status becomes.
#include <gtest/gtest.h>

#include <optional>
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

namespace {

const std::string presignPath = "/documents/7/content_2Fcontent.pdf";
const std::string storageURL = "https://storage.test.example/bucket/o?X-Amz-Signature=sig";

HTTPResponse redirectTo(const std::string& location, int status = 302) {
    return withHeader(respond(status), "Location", location);
}
HTTPResponse presignedBody(const std::string& url, int status = 200) {
    return respond(status, Json{{"presigned_url", url}, {"expires", 900}}.dump());
}

class APIClientTransfersTest : public ::testing::Test {
protected:
    void makeClient(AnswerTable answers) {
        transport = std::make_shared<ScriptedTransport>(answerFrom(std::move(answers)));
        client = std::make_unique<APIClient>(QUrl("https://api.test.example/"), transport,
                                             std::make_shared<InMemoryTokenStore>(signedIn), log);
    }

    template <typename T>
    std::optional<APIError> failure(QCoro::Task<T> task) {
        try {
            runTask(std::move(task));
        } catch (const APIError& error) {
            return error;
        }
        return std::nullopt;
    }

    std::string apiLog() { return readFile(folder.path() / "api.log"); }

    TestFolder folder;
    DiagnosticLog log{folder.path()};
    std::shared_ptr<ScriptedTransport> transport;
    std::unique_ptr<APIClient> client;
};

}  // namespace

TEST_F(APIClientTransfersTest, PresignAnswers) {
    struct Case {
        std::string name;
        HTTPResponse answer;
        std::optional<std::string> storage;  // the URL the storage request goes to
        std::optional<APIError> error;
    };
    const APIError missing = APIError::invalidResponse("presigned_url missing");
    const APIError notHTTPS = APIError::invalidResponse("transfer URL must be https");
    const std::vector<Case> cases{
        {"body", presignedBody(storageURL), storageURL, std::nullopt},
        {"absolute Location", redirectTo(storageURL), storageURL, std::nullopt},
        {"307 Location", redirectTo(storageURL, 307), storageURL, std::nullopt},
        {"path-relative Location", redirectTo("../bucket/o?X-Amz-Signature=sig"),
         "https://api.test.example/documents/bucket/o?X-Amz-Signature=sig", std::nullopt},
        {"network-path Location", redirectTo("//storage.test.example/bucket/o?X-Amz-Signature=sig"), storageURL,
         std::nullopt},
        {"302 without Location, body", presignedBody(storageURL, 302), storageURL, std::nullopt},
        {"302 with an empty Location, body", withHeader(presignedBody(storageURL, 302), "Location", ""), storageURL,
         std::nullopt},
        {"Location on a 200 is not read", withHeader(respond(200), "Location", storageURL), std::nullopt, missing},
        {"302 without Location or body", respond(302), std::nullopt, missing},
        {"body not JSON", respond(200, "https://storage.test.example/o"), std::nullopt, missing},
        {"URL not a string", respond(200, R"({"presigned_url":7})"), std::nullopt, missing},
        {"plain HTTP body", presignedBody("http://storage.test.example/o?X-Amz-Signature=sig"), std::nullopt, notHTTPS},
        {"plain HTTP Location", redirectTo("http://storage.test.example/o"), std::nullopt, notHTTPS},
        {"file Location", redirectTo("file:///etc/passwd"), std::nullopt, notHTTPS},
        {"relative body", presignedBody("/bucket/o"), std::nullopt, notHTTPS},
        {"upper-case scheme", presignedBody("HTTPS://storage.test.example/o"), std::nullopt, notHTTPS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeClient({{"PUT " + presignPath, {c.answer}},
                    {"GET " + presignPath, {c.answer}},
                    {"PUT /bucket/o", {withHeader(respond(200), "x-amz-version-id", "v1")}},
                    {"GET /bucket/o", {respond(200, "bytes")}},
                    {"PUT /documents/bucket/o", {withHeader(respond(200), "x-amz-version-id", "v1")}},
                    {"GET /documents/bucket/o", {respond(200, "bytes")}}});
        const auto file = folder.path() / "upload.bin";
        writeTextFile(file, "payload");
        const auto uploadError = failure(client->uploadDocumentFile("7", "content_2Fcontent.pdf", file));
        const auto downloadError =
            failure(client->downloadDocumentFile("7", "content/content.pdf", std::nullopt, folder.path() / "out"));
        EXPECT_EQ(uploadError, c.error);
        EXPECT_EQ(downloadError, c.error);
        if (c.storage) {
            ASSERT_EQ(transport->requests.size(), 4u);
            EXPECT_EQ(transport->requests[1].url.toString(QUrl::FullyEncoded).toStdString(), *c.storage);
            EXPECT_EQ(transport->requests[3].url.toString(QUrl::FullyEncoded).toStdString(), *c.storage);
        } else {
            // Refused before any transfer: only the two presign requests went out.
            EXPECT_EQ(transport->sent(), (std::vector<std::string>{"PUT " + presignPath, "GET " + presignPath}));
        }
        EXPECT_FALSE(std::filesystem::exists(folder.path() / "out"));
    }
}

TEST_F(APIClientTransfersTest, UploadStatuses) {
    const std::string longBody(600, 'e');
    struct Case {
        HTTPResponse storage;
        std::optional<std::string> version;
        std::optional<APIError> error;
        std::string logged;
    };
    const std::vector<Case> cases{
        {withHeader(respond(200), "x-amz-version-id", "v1"), "v1", std::nullopt, ""},
        {withHeader(respond(201), "X-Amz-Version-Id", " \t v2 \t "), "v2", std::nullopt, ""},
        {withHeader(respond(200), "x-amz-version-id", "   "), std::nullopt,
         APIError::invalidResponse("x-amz-version-id missing"),
         "S3 PUT succeeded without x-amz-version-id file=content_2Fcontent.pdf"},
        {respond(200), std::nullopt, APIError::invalidResponse("x-amz-version-id missing"),
         "S3 PUT succeeded without x-amz-version-id file=content_2Fcontent.pdf"},
        {respond(503, "slow down"), std::nullopt, APIError::throttled(), ""},
        {respond(429), std::nullopt, APIError::throttled(), ""},
        {respond(403, "<Error>AccessDenied</Error>"), std::nullopt, APIError::http(403, "<Error>AccessDenied</Error>"),
         "S3 PUT failed status=403 file=content_2Fcontent.pdf"},
        {redirectTo("https://elsewhere.example/"), std::nullopt, APIError::http(302, ""),
         "S3 PUT failed status=302 file=content_2Fcontent.pdf"},
        {respond(500, longBody), std::nullopt, APIError::http(500, std::string(512, 'e')),
         "S3 PUT failed status=500 file=content_2Fcontent.pdf"},
        {respond(500, "\xff\xfe"), std::nullopt, APIError::http(500, std::nullopt),
         "S3 PUT failed status=500 file=content_2Fcontent.pdf"},
        // A character cut by the 512-byte limit is no UTF-8 either.
        {respond(500, std::string(511, 'e') + "\xc3\xa9"), std::nullopt, APIError::http(500, std::nullopt),
         "S3 PUT failed status=500 file=content_2Fcontent.pdf"},
    };
    const auto file = folder.path() / "upload.bin";
    writeTextFile(file, "payload");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.storage.status);
        std::filesystem::remove(folder.path() / "api.log");
        makeClient({{"PUT " + presignPath, {presignedBody(storageURL)}}, {"PUT /bucket/o", {c.storage}}});
        try {
            EXPECT_EQ(runTask(client->uploadDocumentFile("7", "content_2Fcontent.pdf", file)), c.version);
            EXPECT_FALSE(c.error);
        } catch (const APIError& error) {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_EQ(transport->requests.size(), 2u);  // a storage redirection is not followed
        const std::string text = apiLog();
        if (c.logged.empty()) {
            EXPECT_EQ(text, "");
        } else {
            EXPECT_NE(text.find(c.logged), std::string::npos) << text;
        }
    }
}

TEST_F(APIClientTransfersTest, StorageRequestsCarryNothingOfTheClient) {
    // A relative Location puts storage on the service's own host: still no header of the client's.
    makeClient({{"PUT " + presignPath, {redirectTo("/bucket/o?X-Amz-Signature=sig")}},
                {"GET " + presignPath, {redirectTo("/bucket/o?X-Amz-Signature=sig")}},
                {"PUT /bucket/o", {withHeader(respond(200), "x-amz-version-id", "v1")}},
                {"GET /bucket/o", {respond(200, "bytes")}}});
    const auto file = folder.path() / "upload.bin";
    writeTextFile(file, "payload");
    EXPECT_EQ(runTask(client->uploadDocumentFile("7", "content_2Fcontent.pdf", file)), "v1");
    ASSERT_EQ(transport->uploadedFiles.size(), 1u);
    EXPECT_EQ(transport->uploadedFiles[0], file);
    const HTTPRequest& put = transport->requests[1];
    EXPECT_EQ(put.method, "PUT");
    EXPECT_TRUE(put.headers.empty());
    EXPECT_EQ(put.body, std::nullopt);

    runTask(client->downloadDocumentFile("7", "content/content.pdf", std::nullopt, folder.path() / "out"));
    const HTTPRequest& get = transport->requests[3];
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.header("Authorization"), std::nullopt);
    // The storage host is the service's host here, so the client version goes along, as with any
    // request to it; to another host it never does (the stand-in tests show that).
    EXPECT_EQ(get.header("X-Client-Version"), "Quoddle/1.0.0");
    EXPECT_EQ(get.headers.size(), 1u);
}

TEST_F(APIClientTransfersTest, DownloadStatusesAndTheVersionFallback) {
    struct Case {
        std::string name;
        std::optional<std::string> versionID;
        std::vector<HTTPResponse> presign;
        HTTPResponse storage;
        std::vector<std::string> targets;  // the presign requests, as sent
        std::optional<APIError> error;
        std::vector<std::string> logged;
    };
    const std::string target = "/documents/7/content_2Fa_5Fb.pdf";
    const std::vector<Case> cases{
        {"200", std::nullopt, {presignedBody(storageURL)}, respond(200, "pdf bytes"), {target}, std::nullopt, {}},
        {"206", "v 1&x", {presignedBody(storageURL)}, respond(206, "pdf bytes"), {target + "?version_id=v%201%26x"},
         std::nullopt, {}},
        {"version refused", "v1", {respond(400, R"({"error":"bad version"})"), presignedBody(storageURL)},
         respond(200, "pdf bytes"), {target + "?version_id=v1", target}, std::nullopt,
         {"GET " + target + " failed status=400 error=bad version",
          "version_id was rejected; falling back to the latest version file=content/a_b.pdf"}},
        {"version refused twice", "v1", {respond(400)}, respond(200), {target + "?version_id=v1", target},
         APIError::http(400, std::nullopt),
         {"version_id was rejected; falling back to the latest version file=content/a_b.pdf"}},
        {"400 without a version", std::nullopt, {respond(400)}, respond(200), {target}, APIError::http(400, std::nullopt),
         {"failed status=400"}},
        {"404 with a version", "v1", {respond(404)}, respond(200), {target + "?version_id=v1"},
         APIError::http(404, std::nullopt), {"failed status=404"}},
        {"storage 404", std::nullopt, {presignedBody(storageURL)}, respond(404, "<Error>NoSuchKey</Error>"), {target},
         APIError::http(404, std::nullopt), {"S3 GET failed status=404 file=content/a_b.pdf"}},
        {"storage 302", std::nullopt, {presignedBody(storageURL)}, redirectTo("https://elsewhere.example/"), {target},
         APIError::http(302, std::nullopt), {"S3 GET failed status=302 file=content/a_b.pdf"}},
        {"storage 503", std::nullopt, {presignedBody(storageURL)}, respond(503), {target}, APIError::throttled(), {}},
        {"storage 429", std::nullopt, {presignedBody(storageURL)}, respond(429), {target}, APIError::throttled(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(folder.path() / "api.log");
        makeClient({{"GET " + target, c.presign}, {"GET /bucket/o", {c.storage}}});
        const auto destination = folder.path() / "a_b.pdf";
        try {
            DownloadedFile file = runTask(client->downloadDocumentFile("7", "content/a_b.pdf", c.versionID, destination));
            EXPECT_FALSE(c.error);
            EXPECT_FALSE(std::filesystem::exists(destination));  // not there before place()
            file.place();
            EXPECT_EQ(readFile(destination), "pdf bytes");
            std::filesystem::remove(destination);
        } catch (const APIError& error) {
            EXPECT_EQ(error, c.error);
        }
        std::vector<std::string> targets;
        for (const HTTPRequest& request : transport->requests)
            if (request.url.host() == "api.test.example")
                targets.push_back(request.url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded)
                                      .toStdString());
        EXPECT_EQ(targets, c.targets);
        const std::string text = apiLog();
        for (const std::string& line : c.logged) EXPECT_NE(text.find(line), std::string::npos) << text;
        if (c.logged.empty()) {
            EXPECT_EQ(text, "");
        }
        // No download was left behind, placed or not.
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            EXPECT_EQ(entry.path().filename(), "api.log");
    }
}
