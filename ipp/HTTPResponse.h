#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pavlune {

// One complete HTTP response of the IPP server, before it is written out. Not "HTTPResponse": that
// is the document service's answer (core), and programs link both libraries.
struct ServerHTTPResponse {
    int status = 200;
    std::string reason;
    // Extra header lines, written after the common ones in this order.
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::uint8_t> body;

    // The bytes sent: the status line, then Date, Server, Content-Length and Connection
    // ("Keep-Alive" or "close"), the extra header lines, a blank line and the body.
    std::vector<std::uint8_t> serialized(bool keepAlive, std::chrono::system_clock::time_point now) const;
};

// The interim answer to "Expect: 100-continue", sent on its own.
inline constexpr std::string_view httpContinueResponse = "HTTP/1.1 100 Continue\r\n\r\n";

// The value of every response's Server header.
inline constexpr std::string_view httpServerName = "Pavlune-IPP";

// A time in the HTTP date form, always in English and GMT: "Tue, 15 Dec 2026 05:44:30 GMT".
std::string httpDate(std::chrono::system_clock::time_point time);

}  // namespace pavlune
