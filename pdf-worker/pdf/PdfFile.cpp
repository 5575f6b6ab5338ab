#include "pdf/PdfFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <QUuid>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFWriter.hh>

#include "Error.h"
#include "UniqueFd.h"
#include "pdf/QpdfParts.h"

namespace pavlune::pdf {

Rect Rect::fromCorners(double x1, double y1, double x2, double y2) {
    return Rect{std::min(x1, x2), std::min(y1, y2), std::fabs(x2 - x1), std::fabs(y2 - y1)};
}

std::optional<Rect> Rect::intersection(const Rect& a, const Rect& b) {
    const double x1 = std::max(a.minX(), b.minX());
    const double y1 = std::max(a.minY(), b.minY());
    const double x2 = std::min(a.maxX(), b.maxX());
    const double y2 = std::min(a.maxY(), b.maxY());
    if (x2 < x1 || y2 < y1) return std::nullopt;
    return Rect{x1, y1, x2 - x1, y2 - y1};
}

Matrix Matrix::after(const Matrix& m) const {
    return Matrix{m.a * a + m.b * c,           m.a * b + m.b * d,           m.c * a + m.d * c,
                  m.c * b + m.d * d,           m.tx * a + m.ty * c + tx,    m.tx * b + m.ty * d + ty};
}

Rect Matrix::map(const Rect& r) const {
    const double xs[] = {r.minX(), r.maxX()};
    const double ys[] = {r.minY(), r.maxY()};
    double x1 = INFINITY, y1 = INFINITY, x2 = -INFINITY, y2 = -INFINITY;
    for (double x : xs) {
        for (double y : ys) {
            const double px = a * x + c * y + tx;
            const double py = b * x + d * y + ty;
            x1 = std::min(x1, px);
            y1 = std::min(y1, py);
            x2 = std::max(x2, px);
            y2 = std::max(y2, py);
        }
    }
    return Rect{x1, y1, x2 - x1, y2 - y1};
}

struct PdfFile::Impl {
    QPDF qpdf;
    std::vector<QPDFPageObjectHelper> pages;

    QPDFPageObjectHelper& page(int index) {
        if (index < 0 || static_cast<std::size_t>(index) >= pages.size()) throw std::out_of_range("page index");
        return pages[static_cast<std::size_t>(index)];
    }
};

namespace {

class OperatorWalk : public QPDFObjectHandle::ParserCallbacks {
public:
    explicit OperatorWalk(const OperatorVisitor& visit) : visit_(visit) {}

    void handleObject(QPDFObjectHandle object) override {
        if (object.isOperator()) {
            const std::string op = object.getOperatorValue();
            const bool goOn = visit_(op, operands_);
            operands_.clear();
            if (!goOn) terminateParsing();
            return;
        }
        if (object.isInlineImage()) return;  // the bytes between ID and EI
        ContentOperand operand;
        if (object.isNumber()) {
            operand.isNumber = true;
            operand.number = object.getNumericValue();
        }
        operands_.push_back(operand);
    }
    void handleEOF() override {}

private:
    const OperatorVisitor& visit_;
    std::vector<ContentOperand> operands_;
};

}  // namespace

PdfFile::PdfFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PdfFile::~PdfFile() = default;

std::unique_ptr<PdfFile> PdfFile::open(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw PdfOpenError("open " + path.string() + ": " + std::strerror(errno));
    return open(fd.get(), path.string());
}

std::unique_ptr<PdfFile> PdfFile::open(int fd, const std::string& name) {
    auto impl = std::make_unique<Impl>();
    try {
        qpdfparts::processOpenFile(impl->qpdf, fd, name);
        impl->pages = QPDFPageDocumentHelper(impl->qpdf).getAllPages();
    } catch (const std::exception& e) {
        throw PdfOpenError(e.what());
    }
    return std::unique_ptr<PdfFile>(new PdfFile(std::move(impl)));
}

int PdfFile::pageCount() const { return static_cast<int>(impl_->pages.size()); }

Rect PdfFile::mediaBox(int page) const {
    try {
        return qpdfparts::mediaBox(impl_->page(page));
    } catch (const std::out_of_range&) {
        throw;
    } catch (const std::exception&) {
        return Rect{};
    }
}

Rect PdfFile::cropBox(int page) const {
    try {
        return qpdfparts::effectiveCropBox(impl_->page(page));
    } catch (const std::out_of_range&) {
        throw;
    } catch (const std::exception&) {
    }
    // A crop box that cannot be read counts as none.
    return mediaBox(page);
}

int PdfFile::rotation(int page) const {
    try {
        return qpdfparts::rotationOf(impl_->page(page));
    } catch (const std::out_of_range&) {
        throw;
    } catch (const std::exception&) {
    }
    return 0;
}

void PdfFile::setRotation(int page, int degrees) {
    impl_->page(page).getObjectHandle().replaceKey("/Rotate", QPDFObjectHandle::newInteger(degrees));
}

void PdfFile::setAllBoxes(int page, const Rect& box) {
    auto dictionary = impl_->page(page).getObjectHandle();
    const QPDFObjectHandle::Rectangle r(box.minX(), box.minY(), box.maxX(), box.maxY());
    for (const char* key : {"/MediaBox", "/CropBox", "/BleedBox", "/TrimBox", "/ArtBox"}) {
        dictionary.replaceKey(key, QPDFObjectHandle::newArray(r));
    }
}

std::string PdfFile::contentKey(int page) const {
    QPDFObjectHandle contents = impl_->page(page).getObjectHandle().getKey("/Contents");
    std::string key;
    try {
        std::vector<QPDFObjectHandle> streams;
        if (contents.isArray()) {
            streams = contents.getArrayAsVector();
        } else {
            streams.push_back(contents);
        }
        for (const QPDFObjectHandle& stream : streams) {
            if (!stream.isIndirect()) return {};
            key += stream.getObjGen().unparse(' ') + ";";
        }
    } catch (const std::exception&) {
        return {};  // damaged: walked, and failing, as it is
    }
    return key;
}

void PdfFile::walkContent(int page, const OperatorVisitor& visit) const {
    OperatorWalk walk(visit);
    try {
        impl_->page(page).parseContents(&walk);
    } catch (const std::out_of_range&) {
        throw;
    } catch (const std::exception& e) {
        throw PdfOpenError(e.what());
    }
}

void PdfFile::writeReplacing(const std::filesystem::path& target, std::string_view prefix) const {
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::string name(prefix);
    name.append(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()).append(".pdf");
    const std::filesystem::path temporary = folder / name;
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) throw PdfOpenError("cannot create " + temporary.string());
    try {
        write(fd.get());
        if (::close(fd.release()) != 0) throw SystemError(errno, "close");
    } catch (const std::exception& e) {
        fd.reset();
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw PdfOpenError(e.what());
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int e = errno;
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw SystemError(e, "rename to " + target.string());
    }
}

void PdfFile::write(int fd) const {
    qpdfparts::CheckedFileOutput output(fd);
    try {
        QPDFWriter writer(impl_->qpdf);
        writer.setOutputPipeline(&output);
        // Streams are copied as they are: every page keeps its content bytes, and nothing is
        // decoded and compressed again.
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setCompressStreams(false);
        writer.write();
        output.flush();
    } catch (const std::exception& e) {
        if (output.error() != 0) throw SystemError(output.error(), "write");
        throw PdfOpenError(e.what());
    }
    if (output.error() != 0) throw SystemError(output.error(), "write");
    if (::fsync(fd) != 0) throw SystemError(errno, "fsync");
}

}  // namespace pavlune::pdf
