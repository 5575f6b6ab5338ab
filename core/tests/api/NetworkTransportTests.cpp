#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QCryptographicHash>

#include "api/APIError.h"
#include "FakeService.h"
#include "api/NetworkTransport.h"
#include "RunTask.h"
#include "TestFiles.h"
#include "TestFolder.h"
#include "async/CancellationError.h"
#include "async/Sleep.h"

using namespace pavlune;
using namespace testing_support;
using namespace std::chrono_literals;

namespace {

class NetworkTransportTest : public ::testing::Test {
protected:
    NetworkTransport::Options trusting() {
        NetworkTransport::Options options;
        options.extraCACertificates = service.authority();
        return options;
    }

    HTTPRequest request(const std::string& method, const std::string& path) {
        HTTPRequest r;
        r.method = QByteArray::fromStdString(method);
        r.url = service.baseURL().resolved(QUrl(QString::fromStdString(path)));
        return r;
    }

    FakeService service;
};

}  // namespace

TEST_F(NetworkTransportTest, EveryAnswerWithAStatusIsAResponse) {
    NetworkTransport transport(trusting());
    for (const int status : {200, 204, 400, 401, 403, 404, 409, 429, 500, 503}) {
        service.setRoutes({{"routes",
                            {{{"path", "/x"},
                              {"response", {{"status", status}, {"json", {{"error", "e"}}}, {"headers", {{"X-Probe", "1"}}}}}}}}});
        const HTTPResponse response = runTask(transport.data(request("GET", "x")));
        EXPECT_EQ(response.status, status);
        EXPECT_EQ(response.header("x-probe"), "1") << status;
        if (status != 204) {
            EXPECT_EQ(response.body, R"({"error": "e"})") << status;
        }
    }
}

TEST_F(NetworkTransportTest, RedirectIsHandedToTheCallerUnfollowed) {
    NetworkTransport transport(trusting());
    service.setRoutes({{"routes",
                        {{{"path", "/old"}, {"response", {{"status", 302}, {"headers", {{"Location", "/new"}}}}}},
                         {{"path", "/new"}, {"response", {{"status", 200}}}}}}});
    const HTTPResponse response = runTask(transport.data(request("GET", "old")));
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(response.header("Location"), "/new");
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].path, "/old");
}

TEST_F(NetworkTransportTest, CookiesAreNeverSentBack) {
    NetworkTransport transport(trusting());
    service.setRoutes({{"routes", {{{"path", "/x"}, {"response", {{"status", 200}}}}}}});
    for (int i = 0; i < 3; ++i) {
        const HTTPResponse response = runTask(transport.data(request("GET", "x")));
        EXPECT_TRUE(response.header("Set-Cookie").has_value());
    }
    for (const RecordedRequest& recorded : service.requests()) EXPECT_EQ(recorded.header("Cookie"), std::nullopt);
}

TEST_F(NetworkTransportTest, StalledAnswerTimesOut) {
    NetworkTransport::Options options = trusting();
    options.requestTimeout = 300ms;
    NetworkTransport transport(options);
    service.setRoutes({{"routes", {{{"path", "/slow"}, {"response", {{"stall", 30}}}}}}});
    try {
        runTask(transport.data(request("GET", "slow")));
        FAIL() << "no time-out";
    } catch (const TransportError& error) {
        EXPECT_STREQ(error.what(), "The request timed out.");
    }
}

TEST_F(NetworkTransportTest, CancellationAbortsTheRequest) {
    NetworkTransport transport(trusting());
    service.setRoutes({{"routes", {{{"path", "/slow"}, {"response", {{"stall", 30}}}}}}});
    CancellationToken cancel;
    auto pending = transport.data(request("GET", "slow"), cancel);
    runTask(sleepFor(100ms));
    cancel.cancel();
    EXPECT_THROW(runTask(std::move(pending)), CancellationError);
}

TEST_F(NetworkTransportTest, CertificatesAreAlwaysVerified) {
    NetworkTransport transport;  // trusts only the system's authorities
    service.setRoutes({{"routes", {{{"path", "/x"}, {"response", {{"status", 200}}}}}}});
    EXPECT_THROW(runTask(transport.data(request("GET", "x"))), TransportError);
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(NetworkTransportTest, NonHTTPAddressIsRefusedUnread) {
    NetworkTransport transport(trusting());
    HTTPRequest local;
    local.url = QUrl("file:///etc/hostname");
    try {
        runTask(transport.data(local));
        FAIL() << "a file URL was read";
    } catch (const APIError& error) {
        EXPECT_EQ(error, APIError::invalidResponse("not HTTP"));
    }
}

TEST_F(NetworkTransportTest, MethodsHeadersAndBodiesReachTheService) {
    NetworkTransport transport(trusting());
    service.setRoutes({{"routes", {{{"path", "/x"}, {"response", {{"status", 201}}}}}}});
    HTTPRequest post = request("POST", "x");
    post.setHeader("Content-Type", "application/json");
    post.body = R"({"a":1})";
    EXPECT_EQ(runTask(transport.data(post)).status, 201);
    EXPECT_EQ(runTask(transport.data(request("POST", "x"))).status, 201);  // no body
    EXPECT_EQ(runTask(transport.data(request("DELETE", "x"))).status, 201);
    const auto recorded = service.requests();
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[0].method, "POST");
    EXPECT_EQ(recorded[0].body, R"({"a":1})");
    EXPECT_EQ(recorded[0].header("Content-Type"), "application/json");
    EXPECT_EQ(recorded[1].header("Content-Length"), "0");
    EXPECT_EQ(recorded[2].method, "DELETE");
}

TEST_F(NetworkTransportTest, UploadStreamsTheFile) {
    NetworkTransport transport(trusting());
    service.setRoutes({{"routes", {{{"path", "/upload"}, {"response", {{"status", 200}}}}}}});
    const auto file = service.folder() / "upload.bin";
    std::string content;
    for (int i = 0; i < 1024 * 1024 + 17; ++i) content.push_back(static_cast<char>(i * 7 % 251));
    std::ofstream(file, std::ios::binary) << content;

    EXPECT_EQ(runTask(transport.upload(request("PUT", "upload"), file)).status, 200);
    const auto recorded = service.requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].header("Content-Length"), std::to_string(content.size()));
    EXPECT_EQ(recorded[0].bodyLength, content.size());
    EXPECT_EQ(recorded[0].bodySha256,
              QCryptographicHash::hash(QByteArray::fromStdString(content), QCryptographicHash::Sha256).toHex().toStdString());

    EXPECT_THROW(runTask(transport.upload(request("PUT", "upload"), service.folder() / "missing")), TransportError);
}

namespace {


}  // namespace

TEST_F(NetworkTransportTest, AnswersHeldInMemoryAreCapped) {
    NetworkTransport::Options options = trusting();
    options.maxBodyBytes = 1000;
    NetworkTransport transport(options);
    const auto file = service.folder() / "upload.bin";
    std::ofstream(file, std::ios::binary) << "payload";
    for (const std::size_t size : {1000u, 1001u, 200000u}) {
        service.setRoutes({{"routes", {{{"prefix", "/x"}, {"response", {{"body", std::string(size, 'b')}}}}}}});
        for (const bool isUpload : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (isUpload ? " upload" : " data"));
            try {
                const HTTPResponse response = isUpload ? runTask(transport.upload(request("PUT", "x"), file))
                                                       : runTask(transport.data(request("GET", "x")));
                EXPECT_EQ(size, 1000u);
                EXPECT_EQ(response.body.size(), 1000);
            } catch (const APIError& error) {
                EXPECT_GT(size, 1000u);
                EXPECT_EQ(error, APIError::invalidResponse("answer too large"));
            }
        }
    }
    // A download's answer that is not 2xx is held in memory too.
    service.setRoutes({{"routes", {{{"path", "/x"}, {"response", {{"status", 404}, {"body", std::string(5000, 'b')}}}}}}});
    try {
        runTask(transport.download(request("GET", "x"), service.folder() / "out.bin", 1 << 20));
        FAIL() << "a large error answer was taken";
    } catch (const APIError& error) {
        EXPECT_EQ(error, APIError::invalidResponse("answer too large"));
    }
}

TEST_F(NetworkTransportTest, DownloadGoesToATemporaryFileUntilPlaced) {
    NetworkTransport transport(trusting());
    TestFolder target;
    const auto destination = target.path() / "document.pdf";
    std::string content;
    for (int i = 0; i < 3 * 1024 * 1024 + 5; ++i) content.push_back(static_cast<char>(i * 31 % 253));
    std::ofstream(service.objectFile("/bucket/doc"), std::ios::binary) << content;
    service.setRoutes({{"routes", {{{"prefix", "/bucket/"}, {"response", {{"storage", true}}}}}}});

    HTTPDownload answer = runTask(transport.download(request("GET", "bucket/doc"), destination, 1ULL << 32));
    EXPECT_EQ(answer.response.status, 200);
    EXPECT_TRUE(answer.response.body.isEmpty());
    ASSERT_TRUE(answer.file.has_value());
    EXPECT_EQ(answer.file->size(), content.size());
    EXPECT_FALSE(std::filesystem::exists(destination));
    struct stat info {};
    ASSERT_EQ(::stat(answer.file->temporaryPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(answer.file->temporaryPath().parent_path(), target.path());

    std::ofstream(destination) << "older version";
    answer.file->place();
    EXPECT_TRUE(readTextFile(destination) == content);
    EXPECT_EQ(filesIn(target.path()), std::vector<std::filesystem::path>{destination});

    // Dropped unplaced: nothing stays.
    std::filesystem::remove(destination);
    { HTTPDownload dropped = runTask(transport.download(request("GET", "bucket/doc"), destination, 1ULL << 32)); }
    EXPECT_TRUE(filesIn(target.path()).empty());

    // Any other status keeps its body in memory, and makes no file.
    HTTPDownload missing = runTask(transport.download(request("GET", "bucket/none"), destination, 1ULL << 32));
    EXPECT_EQ(missing.response.status, 404);
    EXPECT_FALSE(missing.file.has_value());
    EXPECT_EQ(missing.response.body, "<Error><Code>NoSuchKey</Code></Error>");
    EXPECT_TRUE(filesIn(target.path()).empty());
}

TEST_F(NetworkTransportTest, FailedDownloadsLeaveNothing) {
    TestFolder target;
    const auto destination = target.path() / "document.pdf";
    std::ofstream(service.objectFile("/bucket/doc"), std::ios::binary) << std::string(2 * 1024 * 1024, 'd');
    struct Case {
        std::string name;
        nlohmann::json answer;
        std::uint64_t maxBytes;
        std::chrono::milliseconds timeout;
        std::string error;  // what() of the failure
    };
    const std::vector<Case> cases{
        {"short body", {{"storage", true}, {"truncateAfter", 1024 * 1024}}, 1ULL << 32, 60s, ""},
        {"over the limit", {{"storage", true}}, 2 * 1024 * 1024 - 1, 60s, ""},
        {"stalled", {{"storage", true}, {"stallAfter", 1024 * 1024}, {"stall", 30}}, 1ULL << 32, 500ms,
         "The request timed out."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkTransport::Options options = trusting();
        options.requestTimeout = c.timeout;
        NetworkTransport transport(options);
        service.setRoutes({{"routes", {{{"prefix", "/bucket/"}, {"response", c.answer}}}}});
        try {
            runTask(transport.download(request("GET", "bucket/doc"), destination, c.maxBytes));
            ADD_FAILURE() << "no failure";
        } catch (const APIError& error) {
            EXPECT_EQ(error, APIError::invalidResponse("file too large"));
        } catch (const TransportError& error) {
            if (!c.error.empty()) {
                EXPECT_EQ(error.what(), c.error);
            }
        }
        EXPECT_TRUE(filesIn(target.path()).empty());
    }
}

TEST_F(NetworkTransportTest, CancelledDownloadLeavesNothing) {
    NetworkTransport transport(trusting());
    TestFolder target;
    std::ofstream(service.objectFile("/bucket/doc"), std::ios::binary) << std::string(4 * 1024 * 1024, 'd');
    service.setRoutes(
        {{"routes", {{{"prefix", "/bucket/"}, {"response", {{"storage", true}, {"stallAfter", 2 * 1024 * 1024}}}}}}});
    CancellationToken cancel;
    auto pending = transport.download(request("GET", "bucket/doc"), target.path() / "document.pdf", 1ULL << 32, cancel);
    // Cancelled once half the body is on disk.
    for (int i = 0; i < 600; ++i) {
        const auto files = filesIn(target.path());
        if (!files.empty() && std::filesystem::file_size(files[0]) >= 2 * 1024 * 1024) break;
        runTask(sleepFor(50ms));
    }
    ASSERT_EQ(filesIn(target.path()).size(), 1u);
    cancel.cancel();
    EXPECT_THROW(runTask(std::move(pending)), CancellationError);
    EXPECT_TRUE(filesIn(target.path()).empty());
}
