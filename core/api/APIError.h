#pragma once

#include <exception>
#include <optional>
#include <string>

#include "Error.h"

namespace pavlune {

// The one failure of the document-service client. Five cases; the text shown to the user
// (`errorDescription`) depends only on the case, never on the payload.
class APIError : public Error {
public:
    enum class Kind {
        http,                      // status (and the service's message, if any) not accepted
        invalidResponse,           // the answer cannot be used; detail says what was missing
        transport,                 // no answer came back; detail is the stack's description
        reauthenticationRequired,  // no usable tokens: the user must sign in again
        throttled,                 // the service asked the client to slow down
    };

    static APIError http(int status, std::optional<std::string> message);
    static APIError invalidResponse(std::string detail);
    static APIError transport(std::string detail);
    static APIError reauthenticationRequired();
    static APIError throttled();

    Kind kind() const noexcept { return kind_; }
    // The status of an http error; nothing for the other cases.
    std::optional<int> statusCode() const noexcept;
    // The service's message of an http error.
    const std::optional<std::string>& message() const noexcept { return message_; }
    // The text of an invalidResponse or transport error.
    const std::string& detail() const noexcept { return detail_; }

    // The localised text of the case, looked up in the current language.
    std::string errorDescription() const;

    // Same case and same payload.
    bool operator==(const APIError& other) const;

private:
    APIError(Kind kind, int status, std::optional<std::string> message, std::string detail);

    Kind kind_;
    int status_ = 0;
    std::optional<std::string> message_;
    std::string detail_;
};

// Whether a failure is the one that asks the user to sign in again.
bool isReauthentication(const std::exception& error) noexcept;

}  // namespace pavlune
