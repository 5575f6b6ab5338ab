#pragma once

#include <string>

#include "Error.h"

namespace pavlune {

// A failure of the link between application and daemon.
class LinkError : public Error {
public:
    enum class Kind {
        frameTooLarge = 1,   // a frame longer than the link allows
        malformedFrame,      // a frame that is not one JSON object
        protocolViolation,   // a well-formed frame the other end should never have sent
        peerRefused,         // the other end runs under an account we do not accept
        connectionClosed,    // the connection ended
        remoteError,         // the daemon answered a call with an error text
    };

    LinkError(Kind kind, const std::string& text);

    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

}  // namespace pavlune
