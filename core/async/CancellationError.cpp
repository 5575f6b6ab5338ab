#include "async/CancellationError.h"

namespace pavlune {

CancellationError::CancellationError()
    : Error("core.CancellationError", "The operation was cancelled.", "core.CancellationError", 1) {}

}  // namespace pavlune
