#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pavlune {

// User name and password of an HTTP Basic Authorization header (RFC 7617).
struct BasicCredentials {
    std::string user;      // the text before the first ":"
    std::string password;  // everything after it, further colons included

    // Reads the value of an Authorization header: the scheme "Basic" in any letter case and one
    // space, then canonical standard padded Base64 (surrounding blanks allowed, nothing skipped
    // inside) of UTF-8 text holding a ":". None when any of that does not hold.
    static std::optional<BasicCredentials> parse(std::string_view authorization);

    bool operator==(const BasicCredentials&) const = default;
};

}  // namespace pavlune
