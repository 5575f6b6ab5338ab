#include "AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Error.h"
#include "FileWrite.h"
#include "SecureRandom.h"
#include "UniqueFd.h"

namespace pavlune {

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                         std::optional<FileOwner> owner) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    std::string name = ".";  // built by appending: g++ 12 -O3 misreads "." + ... (-Wrestrict)
    name.append(path.filename().string()).append(".tmp-").append(secureRandomHex(8));
    const std::string temporary = (folder / name).string();

    // O_EXCL: never reuse or follow something already there. The mode is applied at creation
    // (then again with fchmod, past the umask), so the file is never wider than asked.
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0600));
    if (!fd) throw SystemError(errno, "create " + temporary);
    try {
        if (owner && ::fchown(fd.get(), owner->uid, owner->gid) != 0) throw SystemError(errno, "fchown");
        if (::fchmod(fd.get(), mode) != 0) throw SystemError(errno, "fchmod");
        writeAll(fd.get(), bytes, "write");
        if (::fsync(fd.get()) != 0) throw SystemError(errno, "fsync");
        // Closed exactly once, even when close fails: the number may already belong to another file.
        if (::close(fd.release()) != 0) throw SystemError(errno, "close");
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(temporary.c_str());
        throw SystemError(e, "rename to " + path.string());
    }
    syncFolderOf(path);
}

void syncFolderOf(const std::filesystem::path& path) noexcept {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
}

}  // namespace pavlune
