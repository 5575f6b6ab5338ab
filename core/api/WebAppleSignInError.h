#pragma once

#include <string>

#include "Error.h"

namespace pavlune {

// The ways the web sign-in can end without a token. The text shown to the user
// (`errorDescription`) depends only on the case, never on the service's error value.
class WebAppleSignInError : public Error {
public:
    enum class Kind {
        server,           // the callback carried an "error" other than "access_denied"
        canceled,         // the user stopped the sign-in
        stateMismatch,    // the callback's "state" is not this request's
        invalidCallback,  // the callback is not one of ours, or has no token
    };

    static WebAppleSignInError server(std::string error);
    static WebAppleSignInError canceled();
    static WebAppleSignInError stateMismatch();
    static WebAppleSignInError invalidCallback();

    Kind kind() const noexcept { return kind_; }
    // The callback's "error" value of a server error.
    const std::string& serverError() const noexcept { return serverError_; }

    // The localised text of the case, looked up in the current language.
    std::string errorDescription() const;

    bool operator==(const WebAppleSignInError& other) const {
        return kind_ == other.kind_ && serverError_ == other.serverError_;
    }

private:
    WebAppleSignInError(Kind kind, std::string serverError);

    Kind kind_;
    std::string serverError_;
};

}  // namespace pavlune
