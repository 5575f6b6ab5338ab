#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pavlune {

// The whole of the plain file open as `fd`, from its current offset to its end. Throws
// SystemError naming `name`: EISDIR or EINVAL when it is not a plain file, EFBIG when it holds
// more than `maxBytes` (also when it grows past that while being read), or the error of a read.
std::string readAll(int fd, std::size_t maxBytes, std::string_view name);
// The same from the file's start, leaving its offset alone (a descriptor whose offset another
// reader of the same open file relies on).
std::string readWhole(int fd, std::size_t maxBytes, std::string_view name);

}  // namespace pavlune
