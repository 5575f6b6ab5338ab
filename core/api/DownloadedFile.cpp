/*
 * Collects a download in a temporary file beside its destination and renames it into place at the
 * end. The order is create(), append() as bytes arrive, optionally sync(), then place(), which
 * gives up the descriptor, so later calls to these throw EBADF. An object destroyed before
 * placement removes its temporary and leaves the destination untouched.
 */
#include "api/DownloadedFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "AtomicFile.h"
#include "Error.h"
#include "SecureRandom.h"

namespace pavlune {

DownloadedFile DownloadedFile::create(const std::filesystem::path& destination) {
    // Sharing the folder keeps the rename within one directory, since rename cannot cross
    // filesystems. A bare "a.pdf" has no parent, so "." is used and the temporary is named
    // ".a.pdf.download-" plus random hex.
    const std::filesystem::path folder = destination.has_parent_path() ? destination.parent_path() : ".";
    std::string name = ".";
    name.append(destination.filename().string()).append(".download-").append(secureRandomHex(8));
    std::filesystem::path temporary = folder / name;
    // O_EXCL and O_NOFOLLOW: never write into something already there.
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) throw SystemError(errno, "create " + temporary.string());
    return DownloadedFile(destination, std::move(temporary), std::move(fd));
}

DownloadedFile::DownloadedFile(std::filesystem::path destination, std::filesystem::path temporary, UniqueFd fd)
    : destination_(std::move(destination)), temporary_(std::move(temporary)), fd_(std::move(fd)) {}

// The source is left with an empty path and placed_ true, so its destructor unlinks nothing and
// one object owns the file.
DownloadedFile::DownloadedFile(DownloadedFile&& other) noexcept
    : destination_(std::move(other.destination_)),
      temporary_(std::exchange(other.temporary_, {})),
      fd_(std::move(other.fd_)),
      size_(other.size_),
      placed_(std::exchange(other.placed_, true)),
      synced_(other.synced_) {}

DownloadedFile& DownloadedFile::operator=(DownloadedFile&& other) noexcept {
    if (this != &other) {
        // Removes the file this object already held; overwriting the path first would strand it on
        // disk.
        discard();
        destination_ = std::move(other.destination_);
        temporary_ = std::exchange(other.temporary_, {});
        fd_ = std::move(other.fd_);
        size_ = other.size_;
        placed_ = std::exchange(other.placed_, true);
        synced_ = other.synced_;
    }
    return *this;
}

DownloadedFile::~DownloadedFile() { discard(); }

void DownloadedFile::discard() noexcept {
    fd_.reset();
    if (!placed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

void DownloadedFile::append(const char* data, std::size_t size) {
    if (!fd_) throw SystemError(EBADF, "write " + temporary_.string());
    while (size > 0) {
        // A write may take fewer bytes than asked: if 60 of 100 go out, the next pass sends the
        // remaining 40.
        const ssize_t n = ::write(fd_.get(), data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw SystemError(errno, "write " + temporary_.string());
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        size_ += static_cast<std::uint64_t>(n);
    }
}

void DownloadedFile::sync() {
    if (placed_ || !fd_) throw SystemError(EBADF, "sync " + temporary_.string());
    if (::fsync(fd_.get()) != 0) throw SystemError(errno, "fsync " + temporary_.string());
    synced_ = true;
}

void DownloadedFile::place(FolderSync folderSync) {
    if (placed_ || !fd_) throw SystemError(EBADF, "place " + destination_.string());
    try {
        // The data is flushed before the rename, so the final name does not appear ahead of its
        // contents after a crash.
        if (!synced_ && ::fsync(fd_.get()) != 0) throw SystemError(errno, "fsync " + temporary_.string());
        // Closed exactly once, even when close fails: the number may already belong to another file.
        if (::close(fd_.release()) != 0) throw SystemError(errno, "close " + temporary_.string());
        if (::rename(temporary_.c_str(), destination_.c_str()) != 0)
            throw SystemError(errno, "rename to " + destination_.string());
    } catch (...) {
        discard();
        throw;
    }
    // Set only after the rename, so that earlier failures still unlink the temporary. If the
    // folder sync then throws, the placed file stays.
    placed_ = true;
    if (folderSync == FolderSync::now) syncFolderOf(destination_);
}

}  // namespace pavlune
