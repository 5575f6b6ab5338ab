#pragma once

#include "Error.h"

namespace pavlune {

// Thrown out of a wait whose cancellation token was cancelled.
class CancellationError : public Error {
public:
    CancellationError();
};

}  // namespace pavlune
