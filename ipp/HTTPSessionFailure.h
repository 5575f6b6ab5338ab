#pragma once

#include <exception>
#include <string>

namespace pavlune {

// How a connection ends after a request failed without a response.
struct HTTPSessionFailure {
    // False when the peer went away (or stayed idle) mid-request: closed without a log line.
    bool logged = true;
    // The error's textual form for the "HTTP session error: " warning.
    std::string description;
    // The status sent with "Connection: close" before closing, when the connection still works:
    // 400 for a request that cannot be read or decoded, 500 for a local failure, 0 for none.
    int status = 0;

    static HTTPSessionFailure from(std::exception_ptr failure);
};

}  // namespace pavlune
