#include "FolderPreparation.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "DiagnosticLog.h"
#include "DirectoryNames.h"
#include "Error.h"
#include "SetupError.h"

namespace pavlune {

namespace {

constexpr int directoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Opens `name` in `parent`, making it with `mode` first when it is missing.
UniqueFd openOrMakeChild(int parent, const std::string& name, mode_t mode, bool last, const std::string& shown) {
    const int flags = directoryFlags | (last ? O_NOFOLLOW : 0);
    UniqueFd child(::openat(parent, name.c_str(), flags));
    if (child) return child;
    if (errno != ENOENT) throw SystemError(errno, shown);

    bool made = false;
    if (::mkdirat(parent, name.c_str(), mode) == 0) {
        made = true;
    } else if (errno != EEXIST) {
        throw SystemError(errno, shown);
    }
    // A folder we just made is never a link; O_NOFOLLOW keeps it so if someone raced us.
    child.reset(::openat(parent, name.c_str(), directoryFlags | O_NOFOLLOW));
    if (!child) throw SystemError(errno, shown);
    // mkdir is subject to the umask; the mode asked for is meant exactly.
    if (made && ::fchmod(child.get(), mode) != 0) throw SystemError(errno, shown);
    return child;
}

}  // namespace

UniqueFd openOrCreateDirectory(const std::filesystem::path& path, mode_t intermediateMode, mode_t lastMode) {
    const std::filesystem::path normal = path.lexically_normal();
    if (!normal.is_absolute()) throw SetupError(path.string() + " is not an absolute path");

    std::vector<std::string> names;
    for (const auto& part : normal.relative_path()) {
        if (!part.empty()) names.push_back(part.string());
    }
    UniqueFd current(::open("/", directoryFlags));
    if (!current) throw SystemError(errno, "/");
    std::filesystem::path shown = "/";
    for (std::size_t i = 0; i < names.size(); ++i) {
        const bool last = i + 1 == names.size();
        shown /= names[i];
        current = openOrMakeChild(current.get(), names[i], last ? lastMode : intermediateMode, last, shown.string());
    }
    return current;
}

UniqueFd prepareSupportDirectory(const std::filesystem::path& path) {
    UniqueFd folder = openOrCreateDirectory(path, 0755, 0755);
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0) throw SystemError(errno, path.string());
    if (info.st_uid != ::geteuid()) throw SetupError(path.string() + " is owned by another user");
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) throw SetupError(path.string() + " is writable by other users");
    return folder;
}

UniqueFd prepareDaemonDirectory(const std::filesystem::path& path, FileOwner owner) {
    UniqueFd folder = openOrCreateDirectory(path, 0755, 0700);
    // Narrow the mode before handing the folder over, so it is never the daemon's and wider.
    if (::fchmod(folder.get(), 0700) != 0) throw SystemError(errno, path.string());
    if (::fchown(folder.get(), owner.uid, owner.gid) != 0) throw SystemError(errno, path.string());
    return folder;
}

void handOverLogFiles(int logDirectoryFd, FileOwner owner) {
    for (const std::string& name : directoryNames(logDirectoryFd)) {
        if (!DiagnosticLog::isLogFileName(name)) continue;
        // O_NONBLOCK: a FIFO planted under a log's name must not hang the open.
        const UniqueFd file(::openat(logDirectoryFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        if (!file) {
            if (errno == ELOOP || errno == ENOENT) continue;  // a link, or gone meanwhile
            throw SystemError(errno, name);
        }
        struct stat info {};
        if (::fstat(file.get(), &info) != 0) throw SystemError(errno, name);
        if (!S_ISREG(info.st_mode) || info.st_nlink != 1) continue;
        if (::fchown(file.get(), owner.uid, owner.gid) != 0) throw SystemError(errno, name);
    }
}

}  // namespace pavlune
