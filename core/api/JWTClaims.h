#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "Json.h"

namespace pavlune {

// Reads the payload of a JSON Web Token. The signature is not checked: the token comes from
// our own store and is only consulted for the account and the expiry, never trusted for access.
// Every malformed input gives nothing; nothing here throws.
struct JWTClaims {
    JWTClaims() = delete;

    // The payload object: the second non-empty "."-separated piece, base64url-decoded
    // (padding added) and parsed as a JSON object.
    static std::optional<Json> claims(std::string_view token);

    // "sub" when it is a non-empty string.
    static std::optional<std::string> subject(std::string_view token);
};

struct JWTExpiration {
    JWTExpiration() = delete;

    // "exp" when it is a JSON number: seconds since 1970-01-01 00:00:00 UTC, fractions kept.
    // Values beyond what the clock can represent are pinned to its first or last instant.
    static std::optional<std::chrono::system_clock::time_point> date(std::string_view token);
};

}  // namespace pavlune
