#pragma once

#include <string>
#include <vector>

namespace pavlune {

// The names in the folder open as `directoryFd`, "." and ".." left out, hidden names kept, in
// the listing's order. Reads through its own duplicate of the descriptor, so the caller's
// descriptor keeps no directory stream state. Throws SystemError.
std::vector<std::string> directoryNames(int directoryFd);

}  // namespace pavlune
