#include "HTTPError.h"

#include <utility>

namespace pavlune {

namespace {
constexpr const char* httpErrorTypeName = "IPPKit.HTTPError";

std::string textualForm(HTTPError::Kind kind, const std::string& text) {
    switch (kind) {
    case HTTPError::Kind::malformed:
        return "malformed(\"" + text + "\")";
    case HTTPError::Kind::io:
        return "io(\"" + text + "\")";
    case HTTPError::Kind::connectionClosed:
        break;
    }
    return "connectionClosed";
}
}  // namespace

HTTPError::HTTPError(Kind kind, std::string text)
    : Error(httpErrorTypeName, textualForm(kind, text), httpErrorTypeName, static_cast<std::int64_t>(kind)),
      kind_(kind),
      text_(std::move(text)) {}

HTTPError HTTPError::malformed(std::string text) { return HTTPError(Kind::malformed, std::move(text)); }
HTTPError HTTPError::io(std::string text) { return HTTPError(Kind::io, std::move(text)); }
HTTPError HTTPError::connectionClosed() { return HTTPError(Kind::connectionClosed, {}); }

}  // namespace pavlune
