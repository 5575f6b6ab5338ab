#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <QUrl>

#include "api/WebAppleSignInError.h"

namespace pavlune {

// One attempt at signing in with Apple through its web page: the page to open, made with fresh
// random values, and the check of the URL through which the attempt comes back.
struct WebAppleSignInRequest {
    QUrl authorizationURL;
    std::string state;   // base64url of 24 random bytes; must come back unchanged
    std::string secret;  // base64url of 32 random bytes; the nonce's pre-image, sent to the service

    // Throws SystemError when the system's secure random source fails; there is no weaker one.
    static WebAppleSignInRequest make(std::string_view servicesID, const QUrl& redirectURI, const QUrl& authorizeURL);

    // The intermediate token of a callback URL of the "pavlune" scheme. Throws
    // WebAppleSignInError. The state is checked before anything else of the query is read:
    // any local program can open such a URL.
    std::string intermediateToken(const QUrl& url) const;

    // Whether the URL is this attempt's callback: the "pavlune" scheme in any letter case and
    // this state (compared in constant time). Nothing else of it is read.
    bool isCallbackFor(const QUrl& url) const;

    // base64url (unpadded) of the SHA-256 of the secret's text: the value sent to Apple.
    static std::string nonce(std::string_view secret);

private:
    static std::string randomBase64URL(std::size_t byteCount);
    static bool constantTimeEquals(std::string_view a, std::string_view b);
};

}  // namespace pavlune
