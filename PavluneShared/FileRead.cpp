/*
 * Reads a plain file into a string under a size limit, tested once against fstat and again as
 * bytes arrive. Both public functions share one loop and differ in whether the descriptor's own
 * offset is used and moved.
 */
#include "FileRead.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "Error.h"

namespace pavlune {

namespace {

// From the offset, or with pread from the file's start when `positioned`.
std::string readFrom(int fd, std::size_t maxBytes, std::string_view name, bool positioned) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw SystemError(errno, "stat " + std::string(name));
    if (!S_ISREG(info.st_mode))
        throw SystemError(S_ISDIR(info.st_mode) ? EISDIR : EINVAL, std::string(name) + " is not a plain file");
    // The size of the whole file counts, even from a later offset: with maxBytes 5, a 10-byte file
    // is refused although its offset is 8.
    if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > maxBytes)
        throw SystemError(EFBIG, "read " + std::string(name));

    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[16384];
    for (;;) {
        // The count of bytes collected so far is the next pread offset, so a short read leaves
        // neither gap nor overlap.
        const ssize_t n = positioned ? ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(bytes.size()))
                                     : ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw SystemError(errno, "read " + std::string(name));
        }
        if (n == 0) return bytes;
        // The file may grow while it is read (a log being written).
        if (bytes.size() + static_cast<std::size_t>(n) > maxBytes) throw SystemError(EFBIG, "read " + std::string(name));
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

std::string readAll(int fd, std::size_t maxBytes, std::string_view name) { return readFrom(fd, maxBytes, name, false); }

std::string readWhole(int fd, std::size_t maxBytes, std::string_view name) { return readFrom(fd, maxBytes, name, true); }

}  // namespace pavlune
