// The bytes of a response as the IPP server writes them.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "HTTPResponse.h"

namespace pavlune {
namespace {

TEST(HTTPResponseTest, CommonHeadersComeFirstInTheirOrder) {
    const auto time = std::chrono::system_clock::from_time_t(1'797'313'470);
    EXPECT_EQ(httpDate(time), "Tue, 15 Dec 2026 05:44:30 GMT");
    EXPECT_EQ(httpDate(std::chrono::system_clock::from_time_t(0)), "Thu, 01 Jan 1970 00:00:00 GMT");

    const ServerHTTPResponse response{.status = 401,
                                .reason = "Unauthorized",
                                .headers = {{"WWW-Authenticate", "Basic realm=\"Pavlune\""}},
                                .body = {'a', 'b'}};
    const std::vector<std::uint8_t> bytes = response.serialized(true, time);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "HTTP/1.1 401 Unauthorized\r\n"
              "Date: Tue, 15 Dec 2026 05:44:30 GMT\r\n"
              "Server: Pavlune-IPP\r\n"
              "Content-Length: 2\r\n"
              "Connection: Keep-Alive\r\n"
              "WWW-Authenticate: Basic realm=\"Pavlune\"\r\n"
              "\r\n"
              "ab");
    const std::vector<std::uint8_t> closing = ServerHTTPResponse{.status = 400, .reason = "Bad Request", .headers = {}, .body = {}}
                                                  .serialized(false, time);
    EXPECT_NE(std::string(closing.begin(), closing.end()).find("\r\nConnection: close\r\n\r\n"), std::string::npos);
    EXPECT_EQ(httpContinueResponse.size(), 25u);
}

}  // namespace
}  // namespace pavlune
