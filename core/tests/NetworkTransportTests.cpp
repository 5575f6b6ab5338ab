#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "APIError.h"
#include "FakeService.h"
#include "NetworkTransport.h"
#include "RunTask.h"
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
    EXPECT_TRUE(recorded[0].body == QByteArray::fromStdString(content));

    EXPECT_THROW(runTask(transport.upload(request("PUT", "upload"), service.folder() / "missing")), TransportError);
}
