#include "pdfclient/PackageFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include <QUuid>

#include "Error.h"
#include "FileWrite.h"
#include "print/DocumentPackage.h"
#include "print/DocumentProperties.h"

namespace pavlune {

namespace {

// A plain write (not atomic): the caller removes the whole package on failure.
void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) throw SystemError(errno, "create " + path.string());
    writeAll(fd.get(), bytes, "write " + path.string());
    if (::close(fd.release()) != 0) throw SystemError(errno, "close " + path.string());
}

}  // namespace

PackageFolder::PackageFolder(std::filesystem::path root) : root_(std::move(root)) {
    const std::filesystem::path content = root_ / DocumentPackage::contentPath;
    content_.reset(::open(content.c_str(), O_RDONLY | O_CLOEXEC));
    if (!content_) contentErrno_ = errno;
    const std::string unique = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    const auto create = [](const std::filesystem::path& path) {
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!fd) throw SystemError(errno, "create " + path.string());
        return fd;
    };
    hidden_ = content.parent_path() / (".normalized-" + unique + ".pdf");
    normalized_ = create(hidden_);
    hiddenThumbnails_ = root_ / "thumbnail" / (".thumbnails-" + unique);
    try {
        thumbnails_ = create(hiddenThumbnails_);
    } catch (...) {
        ::unlink(hidden_.c_str());
        throw;
    }
}

PackageFolder::~PackageFolder() {
    if (!hidden_.empty()) ::unlink(hidden_.c_str());
    ::unlink(hiddenThumbnails_.c_str());
}

PdfWorkerProtocol::Outgoing PackageFolder::request() const {
    PdfWorkerProtocol::Outgoing out{Json{{PdfWorkerProtocol::keyOp, PdfWorkerProtocol::PackageRequest::op}}, {}};
    out.object["content"] = out.file(content_, contentErrno_, root_ / DocumentPackage::contentPath);
    out.object["normalized"] = out.file(normalized_, 0, hidden_);
    out.object["thumbnails"] = out.file(thumbnails_, 0, hiddenThumbnails_);
    return out;
}

void PackageFolder::finish(const PdfWorkerProtocol::PackageReply& reply) {
    if (reply.thumbnails.size() != reply.sizes.size()) throw std::length_error("thumbnails do not match the pages");
    struct stat written {};
    if (::fstat(thumbnails_.get(), &written) != 0) throw SystemError(errno, "stat " + hiddenThumbnails_.string());
    const auto total = static_cast<std::uint64_t>(written.st_size);
    std::uint64_t offset = 0;
    std::string bytes;
    for (std::size_t index = 0; index < reply.thumbnails.size(); ++index) {
        const std::size_t length = reply.thumbnails[index];
        if (length > total - offset) throw std::length_error("thumbnails cut short");
        bytes.resize(length);
        for (std::size_t done = 0; done < length;) {
            const ssize_t n = ::pread(thumbnails_.get(), bytes.data() + done, length - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw SystemError(n < 0 ? errno : EIO, "read " + hiddenThumbnails_.string());
            done += static_cast<std::size_t>(n);
        }
        writeFile(root_ / PageProperties(static_cast<int>(index), reply.sizes[index]).contentThumbnailPath, bytes);
        offset += length;
    }
    if (offset != total) throw std::length_error("thumbnails too long");
    if (!reply.rewritten()) return;
    const std::filesystem::path content = root_ / DocumentPackage::contentPath;
    if (::rename(hidden_.c_str(), content.c_str()) != 0) throw SystemError(errno, "rename to " + content.string());
    hidden_.clear();
}

}  // namespace pavlune
