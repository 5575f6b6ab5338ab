#pragma once

#include <string_view>

namespace pavlune {

// Writes all of `bytes` to `fd`, going on after short writes and interruptions. Throws
// SystemError with the write's errno and the text `what`.
void writeAll(int fd, std::string_view bytes, std::string_view what);

}  // namespace pavlune
