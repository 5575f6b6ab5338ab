#include "SpoolFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DirectoryNames.h"
#include "Error.h"
#include "FileRead.h"

namespace pavlune::spool {

namespace fs = std::filesystem;

namespace {

// O_NONBLOCK: a FIFO planted in a file's place must not hang the open.
constexpr int readFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;

}  // namespace

UniqueFd openDirectoryAt(const fs::path& path) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::vector<std::string> listNames(int directoryFd) { return directoryNames(directoryFd); }

void createDirectories(const fs::path& path, mode_t mode) {
    fs::path current;
    for (const fs::path& part : path) {
        if (part.empty()) continue;  // a trailing separator
        current /= part;
        if (::mkdir(current.c_str(), mode) == 0) {
            if (::chmod(current.c_str(), mode) != 0) throw SystemError(errno, "chmod " + current.string());
        } else if (errno != EEXIST) {
            throw SystemError(errno, "mkdir " + current.string());
        }
    }
}

UniqueFd openDirectory(int parentFd, const std::string& name) {
    return UniqueFd(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
}

UniqueFd openRegularFile(int directoryFd, const std::string& name) {
    UniqueFd fd(::openat(directoryFd, name.c_str(), readFlags));
    if (!fd) throw SystemError(errno, "open " + name);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) throw SystemError(errno, "stat " + name);
    if (!S_ISREG(status.st_mode)) throw SystemError(S_ISDIR(status.st_mode) ? EISDIR : EINVAL, name + " is not a plain file");
    // Whoever receives the descriptor reads it normally.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) throw SystemError(errno, "fcntl " + name);
    return fd;
}

std::optional<std::string> readRegularFile(int directoryFd, const std::string& name, std::size_t maxBytes) {
    try {
        const UniqueFd fd = openRegularFile(directoryFd, name);
        return readAll(fd.get(), maxBytes, name);
    } catch (const SystemError&) {
        return std::nullopt;
    }
}

void removeEntry(int parentFd, const std::string& name) {
    struct stat status {};
    if (::fstatat(parentFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return;
        throw SystemError(errno, "remove " + name);
    }
    if (S_ISDIR(status.st_mode)) {
        const UniqueFd directory = openDirectory(parentFd, name);
        if (!directory) throw SystemError(errno, "remove " + name);
        for (const std::string& inner : listNames(directory.get())) removeEntry(directory.get(), inner);
        if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            throw SystemError(errno, "remove " + name);
        return;
    }
    if (::unlinkat(parentFd, name.c_str(), 0) != 0 && errno != ENOENT) throw SystemError(errno, "remove " + name);
}

}  // namespace pavlune::spool
