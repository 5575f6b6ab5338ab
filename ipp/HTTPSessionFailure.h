#pragma once

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace pavlune {

// How a connection ends after a request failed without a response.
struct HTTPSessionFailure {
    // False when the peer went away mid-request: closed without a log line.
    bool logged = true;
    // The error's textual form for the "HTTP session error: " warning.
    std::string description;
    // The status sent with "Connection: close" before closing, when the connection still works:
    // 400 for a request that cannot be read or decoded, 503 when the server's request buffers
    // are spent, 500 for another local failure, 0 for none.
    int status = 0;
    // Extra header lines of that response.
    std::vector<std::pair<std::string, std::string>> headers;

    static HTTPSessionFailure from(std::exception_ptr failure);
    // The reason phrase of `status`.
    std::string reason() const;
};

}  // namespace pavlune
