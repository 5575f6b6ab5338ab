#include "IPPDecodingError.h"

#include <utility>

namespace pavlune {

namespace {
constexpr const char* decodingErrorTypeName = "IPPKit.IPPDecodingError";

std::string textualForm(IPPDecodingError::Kind kind, const std::string& reason) {
    if (kind == IPPDecodingError::Kind::incomplete) return "incomplete";
    return "malformed(\"" + reason + "\")";
}
}  // namespace

IPPDecodingError::IPPDecodingError(Kind kind, std::string reason)
    : Error(decodingErrorTypeName, textualForm(kind, reason), decodingErrorTypeName, static_cast<std::int64_t>(kind)),
      kind_(kind),
      reason_(std::move(reason)) {}

IPPDecodingError IPPDecodingError::incomplete() { return IPPDecodingError(Kind::incomplete, {}); }

IPPDecodingError IPPDecodingError::malformed(std::string reason) {
    return IPPDecodingError(Kind::malformed, std::move(reason));
}

}  // namespace pavlune
