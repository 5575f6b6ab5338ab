#pragma once

#include <chrono>

#include <QCoro/QCoroTask>

#include "async/CancellationToken.h"

namespace pavlune {

// Waits for `duration` on the main thread's event loop. Throws CancellationError when `cancel`
// is cancelled before the time is up (at once when it already is); the timer is then stopped.
QCoro::Task<> sleepFor(std::chrono::milliseconds duration, CancellationToken cancel = {});

}  // namespace pavlune
