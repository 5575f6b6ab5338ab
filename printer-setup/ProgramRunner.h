#pragma once

#include <string>
#include <vector>

namespace pavlune {

// Runs the program at `path` directly, without a shell, with `arguments` as its argument vector
// and this process's environment and standard streams; waits for it and returns its exit status
// (128 plus the signal number when a signal ended it), or -1 when it cannot be started.
int runProgram(const std::string& path, const std::vector<std::string>& arguments);

}  // namespace pavlune
