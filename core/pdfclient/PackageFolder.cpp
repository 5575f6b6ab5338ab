#include "pdfclient/PackageFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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
    content_.reset(::open(content.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!content_) contentErrno_ = errno;
    hidden_ = content.parent_path() /
              (".normalized-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + ".pdf");
    normalized_.reset(::open(hidden_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!normalized_) throw SystemError(errno, "create " + hidden_.string());
}

PackageFolder::~PackageFolder() {
    if (!hidden_.empty()) ::unlink(hidden_.c_str());
}

PdfWorkerProtocol::Outgoing PackageFolder::request() const {
    PdfWorkerProtocol::Outgoing out{Json{{PdfWorkerProtocol::keyOp, PdfWorkerProtocol::PackageRequest::op}}, {}};
    const auto add = [&out](const UniqueFd& fd, int openErrno, const std::filesystem::path& path) {
        if (!fd) return Json{{"errno", openErrno}, {"path", path.string()}};
        out.descriptors.emplace_back(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
        if (!out.descriptors.back()) throw SystemError(errno, "dup");
        return Json{{"fd", out.descriptors.size() - 1}, {"path", path.string()}};
    };
    out.object["content"] = add(content_, contentErrno_, root_ / DocumentPackage::contentPath);
    out.object["normalized"] = add(normalized_, 0, hidden_);
    return out;
}

void PackageFolder::finish(const PdfWorkerProtocol::PackageReply& reply, std::string_view thumbnails) {
    if (reply.thumbnails.size() != reply.sizes.size()) throw std::length_error("thumbnails do not match the pages");
    std::size_t offset = 0;
    for (std::size_t index = 0; index < reply.thumbnails.size(); ++index) {
        const std::size_t length = reply.thumbnails[index];
        if (length > thumbnails.size() - offset) throw std::length_error("thumbnails cut short");
        writeFile(root_ / PageProperties(static_cast<int>(index), reply.sizes[index]).contentThumbnailPath,
                  thumbnails.substr(offset, length));
        offset += length;
    }
    if (offset != thumbnails.size()) throw std::length_error("thumbnails too long");
    if (!reply.rewritten()) return;
    const std::filesystem::path content = root_ / DocumentPackage::contentPath;
    if (::rename(hidden_.c_str(), content.c_str()) != 0) throw SystemError(errno, "rename to " + content.string());
    hidden_.clear();
}

}  // namespace pavlune
