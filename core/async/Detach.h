#pragma once

#include <utility>

#include <QCoro/QCoroTask>

#include "async/SharedTask.h"

namespace pavlune {

// Starts a task that nobody awaits: it runs on from its first line, and its end, a failure too,
// is dropped.
inline void detach(QCoro::Task<> task) { SharedTask<void> detached(std::move(task)); }

}  // namespace pavlune
