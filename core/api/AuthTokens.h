#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pavlune {

// The signed-in user's credentials for the document service. `accessToken` is the bearer
// JWT ("sub", "exp"); `refreshToken` buys a new pair. The optional fields are what a sign-in
// supplied and are carried over unchanged by a refresh.
struct AuthTokens {
    std::string accessToken;
    std::string refreshToken;
    std::optional<std::string> appleUserID;
    std::optional<std::string> email;

    bool operator==(const AuthTokens&) const = default;

    // Compact JSON object keyed by the field names; an absent optional field is left out (no
    // null). Throws JsonError when a field is not valid UTF-8.
    std::string toJson() const;

    // Reads the JSON written by toJson(): "accessToken" and "refreshToken" must be strings,
    // "appleUserID" and "email" strings or absent (null counts as absent); other keys are
    // ignored. Throws JsonError otherwise.
    static AuthTokens fromJson(std::string_view text);
};

}  // namespace pavlune
