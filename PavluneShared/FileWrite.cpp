/*
 * Repeats write until no bytes are left; empty input makes no system call.
 */
#include "FileWrite.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "Error.h"

namespace pavlune {

void writeAll(int fd, std::string_view bytes, std::string_view what) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw SystemError(errno, std::string(what));
        }
        // After 3 of 10 bytes are written, the next call starts at the fourth.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace pavlune
