/*
 * Converts the token set to a JSON object and back; both directions spell the same four keys, so
 * renaming one means changing both, and text written under the old required keys would no longer
 * load.
 */
#include "api/AuthTokens.h"

#include "Json.h"

namespace pavlune {

std::string AuthTokens::toJson() const {
    Json object = Json::object();
    object["accessToken"] = accessToken;
    object["refreshToken"] = refreshToken;
    if (appleUserID) object["appleUserID"] = *appleUserID;
    if (email) object["email"] = *email;
    return json::dump(object);
}

AuthTokens AuthTokens::fromJson(std::string_view text) {
    const Json object = json::parse(text, json::TopLevel::object);
    AuthTokens tokens;
    tokens.accessToken = json::requireString(object, "accessToken");
    tokens.refreshToken = json::requireString(object, "refreshToken");
    tokens.appleUserID = json::optionalString(object, "appleUserID");
    tokens.email = json::optionalString(object, "email");
    return tokens;
}

}  // namespace pavlune
