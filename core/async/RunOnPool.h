#pragma once

#include <QCoro/QCoroTask>

#include <functional>

namespace pavlune {

// Runs `work` on the global thread pool and resumes when it has ended; what it threw is thrown
// here. A blocking step (a file, a child process) kept off the main thread this way.
QCoro::Task<> runOnPool(std::function<void()> work);

}  // namespace pavlune
