#pragma once

#include <string>

#include "Error.h"

namespace pavlune {

// The decoder's only failure. `incomplete`: the bytes end before the message does, so more bytes
// may complete it. `malformed`: the bytes cannot be a message; reason() says why. Its description
// (what()) is the form log lines show: incomplete, or malformed("the reason").
class IPPDecodingError : public Error {
public:
    enum class Kind { incomplete, malformed };

    static IPPDecodingError incomplete();
    static IPPDecodingError malformed(std::string reason);

    Kind kind() const noexcept { return kind_; }
    const std::string& reason() const noexcept { return reason_; }  // empty for incomplete

    bool operator==(const IPPDecodingError& other) const { return kind_ == other.kind_ && reason_ == other.reason_; }

private:
    IPPDecodingError(Kind kind, std::string reason);

    Kind kind_;
    std::string reason_;
};

}  // namespace pavlune
