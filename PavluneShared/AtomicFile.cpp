#include "AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Error.h"
#include "FileWrite.h"
#include "SecureRandom.h"
#include "UniqueFd.h"

namespace pavlune {
namespace {

struct Listed {
    std::mutex lock;
    std::multiset<std::filesystem::path> paths;
};

// Never destroyed: a thread may still write while the process ends.
Listed& registry() {
    static Listed* const files = new Listed;
    return *files;
}

}  // namespace

TemporaryFiles::Listing::Listing(std::filesystem::path path) : path_(std::move(path)) {
    Listed& files = registry();
    const std::lock_guard guard(files.lock);
    files.paths.insert(path_);
}

TemporaryFiles::Listing::~Listing() { release(); }

void TemporaryFiles::Listing::release() noexcept {
    if (!listed_) return;
    listed_ = false;
    Listed& files = registry();
    const std::lock_guard guard(files.lock);
    if (const auto it = files.paths.find(path_); it != files.paths.end()) files.paths.erase(it);
}

void TemporaryFiles::removeAll() noexcept {
    Listed& files = registry();
    const std::lock_guard guard(files.lock);
    for (const std::filesystem::path& path : files.paths) ::unlink(path.c_str());
    files.paths.clear();
}

std::vector<std::filesystem::path> TemporaryFiles::listed() {
    Listed& files = registry();
    const std::lock_guard guard(files.lock);
    return {files.paths.begin(), files.paths.end()};
}

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                         std::optional<FileOwner> owner) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    std::string name = ".";  // built by appending: g++ 12 -O3 misreads "." + ... (-Wrestrict)
    name.append(path.filename().string()).append(".tmp-").append(secureRandomHex(8));
    const std::string temporary = (folder / name).string();
    // Listed before it exists: a process ending meanwhile removes what is there.
    TemporaryFiles::Listing listing(temporary);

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
