/*
 * Hands Error the kind's number, 1 for frameTooLarge, and keeps the enum for kind().
 */
#include "LinkError.h"

namespace pavlune {

LinkError::LinkError(Kind kind, const std::string& text)
    : Error("PavluneLink.LinkError", text, "PavluneLink.LinkError", static_cast<std::int64_t>(kind)),
      kind_(kind) {}

}  // namespace pavlune
