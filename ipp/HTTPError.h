#pragma once

#include <string>

#include "Error.h"

namespace pavlune {

// The failures of the HTTP layer. `malformed`: the peer sent something that cannot be read as
// HTTP, or a limit was exceeded. `io`: a local file operation failed. `connectionClosed`: the peer
// ended the connection while more bytes were needed (the server closes such a connection without
// logging). Its description (what()) is the form log lines show: malformed("bad request line"),
// io("..."), connectionClosed.
class HTTPError : public Error {
public:
    enum class Kind { malformed, io, connectionClosed };

    static HTTPError malformed(std::string text);
    static HTTPError io(std::string text);
    static HTTPError connectionClosed();

    Kind kind() const noexcept { return kind_; }
    const std::string& text() const noexcept { return text_; }  // empty for connectionClosed

    bool operator==(const HTTPError& other) const { return kind_ == other.kind_ && text_ == other.text_; }

private:
    HTTPError(Kind kind, std::string text);

    Kind kind_;
    std::string text_;
};

}  // namespace pavlune
