#include "pdf/QpdfParts.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>

#include "Error.h"
#include "UniqueFd.h"
#include "pdf/MappedFile.h"

namespace pavlune::pdf::qpdfparts {

namespace {

constexpr size_t outputPiece = 64 * 1024;

// qpdf reading a mapped file as a buffer; the source keeps the mapping as long as qpdf keeps it.
class MappedInputSource : public BufferInputSource {
public:
    MappedInputSource(const std::string& name, std::shared_ptr<const MappedFile> file)
        // The Buffer object is the source's to delete; the bytes it points at stay the mapping's.
        : BufferInputSource(name, new Buffer(const_cast<unsigned char*>(file->data()), file->size()), true),
          file_(std::move(file)) {}

private:
    std::shared_ptr<const MappedFile> file_;
};

}  // namespace

void processOpenFile(QPDF& qpdf, int fd, const std::string& name) {
    qpdf.setSuppressWarnings(true);
    qpdf.setAttemptRecovery(true);
    if (auto mapped = MappedFile::map(fd)) {
        qpdf.processInputSource(std::make_shared<MappedInputSource>(name, std::move(mapped)));
        return;
    }
    UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!own) throw SystemError(errno, "dup " + name);
    FILE* file = ::fdopen(own.get(), "rb");
    if (file == nullptr) throw SystemError(errno, "fdopen " + name);
    own.release();
    qpdf.processFile(name.c_str(), file, true);
}

std::optional<Rect> rectangleOf(QPDFObjectHandle box) {
    if (!box.isRectangle()) return std::nullopt;
    const auto r = box.getArrayAsRectangle();
    const Rect rect = Rect::fromCorners(r.llx, r.lly, r.urx, r.ury);
    if (!std::isfinite(rect.x) || !std::isfinite(rect.y) || !std::isfinite(rect.width) || !std::isfinite(rect.height))
        return std::nullopt;
    return rect;
}

Rect mediaBox(QPDFPageObjectHelper& page) {
    return rectangleOf(page.getAttribute("/MediaBox", false)).value_or(Rect{});
}

Rect effectiveCropBox(QPDFPageObjectHelper& page) {
    const Rect media = mediaBox(page);
    const auto crop = rectangleOf(page.getAttribute("/CropBox", false));
    if (!crop) return media;
    return Rect::intersection(*crop, media).value_or(Rect{});
}

int rotationOf(QPDFPageObjectHelper& page) {
    auto rotate = page.getAttribute("/Rotate", false);
    if (rotate.isInteger()) return rotate.getIntValueAsInt();
    // Clamped first: a huge real would not fit an int.
    if (rotate.isReal()) return static_cast<int>(std::clamp(rotate.getNumericValue(), -1e9, 1e9));
    return 0;
}

CheckedFileOutput::CheckedFileOutput(int fd) : Pipeline("checked file", nullptr), fd_(fd) {
    buffer_.reserve(outputPiece);
}

void CheckedFileOutput::write(unsigned char const* data, size_t len) {
    if (error_ != 0) return;
    if (buffer_.size() + len > outputPiece) flush();
    if (len >= outputPiece) {
        writeOut(data, len);
        return;
    }
    buffer_.insert(buffer_.end(), data, data + len);
}

void CheckedFileOutput::flush() {
    writeOut(buffer_.data(), buffer_.size());
    buffer_.clear();
}

void CheckedFileOutput::writeOut(unsigned char const* data, size_t len) {
    while (len > 0 && error_ == 0) {
        const ssize_t n = ::write(fd_, data, len);
        if (n < 0) {
            if (errno != EINTR) error_ = errno;
            continue;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
}

}  // namespace pavlune::pdf::qpdfparts
