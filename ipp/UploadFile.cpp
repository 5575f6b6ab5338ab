#include "UploadFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "Error.h"
#include "HTTPError.h"
#include "SecureRandom.h"

namespace pavlune {

namespace {

// A random UUID in its standard upper-case text form.
std::string upperCaseRandomUUID() {
    std::string text = randomUUID();
    for (char& c : text) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// The folder alone, owner-only; its parents must exist already. An existing folder is used as
// it is, but not a symbolic link or another kind of file in its place.
void makeIncomingDirectory(const std::filesystem::path& directory) {
    if (::mkdir(directory.c_str(), 0700) == 0) return;
    const int error = errno;
    if (error != EEXIST) throw SystemError(error, "cannot create folder " + directory.string());
    struct stat status {};
    if (::lstat(directory.c_str(), &status) != 0) throw SystemError(errno, "cannot read folder " + directory.string());
    if (!S_ISDIR(status.st_mode)) throw SystemError(ENOTDIR, directory.string());
}

}  // namespace

UploadFile::UploadFile(const std::filesystem::path& directory) {
    makeIncomingDirectory(directory);
    const std::string name = "incoming-" + upperCaseRandomUUID() + ".dat";
    path_ = directory / name;
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        path_.clear();  // nothing of ours to remove
        throw HTTPError::io("cannot create " + name);
    }
    fd_.reset(fd);
}

UploadFile::~UploadFile() {
    fd_.reset();
    if (!path_.empty()) ::unlink(path_.c_str());  // gone already when the handler moved it
}

void UploadFile::write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throw SystemError(errno, "cannot write " + path_.filename().string());
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
}

void UploadFile::close() {
    const int fd = fd_.release();
    if (fd >= 0 && ::close(fd) != 0) throw SystemError(errno, "cannot close " + path_.filename().string());
}

}  // namespace pavlune
