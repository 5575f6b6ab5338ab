#include "package/PackagePages.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>

#include "Error.h"
#include "FileWrite.h"
#include "UniqueFd.h"
#include "WorkerLimits.h"
#include "package/PageContentBoxNormalizer.h"
#include "package/PageOrientationNormalizer.h"
#include "pdf/PdfFile.h"
#include "pdf/PdfRenderer.h"
#include "print/DocumentPackageError.h"

namespace pavlune::worker {

namespace {

// "%.1f" whatever the process locale.
std::string fixed1(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    return std::string(buffer, result.ptr);
}

// The crop box's width and height as displayed: a quarter turn swaps them.
std::pair<double, double> displayedSize(const pdf::PdfFile& file, int page) {
    const pdf::Rect box = file.cropBox(page);
    double w = box.width;
    double h = box.height;
    if (std::abs(file.rotation(page)) % 180 == 90) std::swap(w, h);
    return {w, h};
}

std::string describe(const std::exception& e) {
    if (const auto* error = dynamic_cast<const Error*>(&e)) return error->description();
    return e.what();
}

// "210.0x297.0mm": the crop box in millimetres, turned with the page's rotation.
std::string pageSizeText(const pdf::PdfFile& file, int page) {
    const auto [w, h] = displayedSize(file, page);
    return fixed1(w / 72 * 25.4) + "x" + fixed1(h / 72 * 25.4) + "mm";
}

// 400 pixels on the longer displayed side.
std::pair<int, int> thumbnailSize(const pdf::PdfFile& file, int page) {
    const auto [w, h] = displayedSize(file, page);
    const double scale = PdfWorkerProtocol::thumbnailLongEdgePixels / std::max(1.0, std::max(w, h));
    return {static_cast<int>(std::max(1L, std::lround(w * scale))), static_cast<int>(std::max(1L, std::lround(h * scale)))};
}

QByteArray thumbnailPNG(const pdf::PdfFile& file, const pdf::PdfRenderer& renderer, int page) {
    const auto [width, height] = thumbnailSize(file, page);
    auto png = renderer.renderPNG(page, QSize(width, height));
    if (!png) throw DocumentPackageError::thumbnailFailed();
    return *png;
}

// The whole of `from`, from its start, appended to `to`; then `to` is synced.
void copyAll(int from, int to) {
    std::string buffer(std::size_t{1} << 20, '\0');
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(from, buffer.data(), buffer.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw SystemError(errno, "read normalized copy");
        if (n == 0) break;
        writeAll(to, std::string_view(buffer.data(), static_cast<std::size_t>(n)), "write normalized copy");
        offset += n;
    }
    if (::fsync(to) != 0) throw SystemError(errno, "fsync normalized copy");
}

}  // namespace

PackagePages::Passes PackagePages::defaultPasses() {
    return Passes{[](pdf::PdfFile& file) { return PageOrientationNormalizer::normalize(file); },
                  [](pdf::PdfFile& file) { return PageContentBoxNormalizer::normalize(file); }};
}

int PackagePages::countPages(int pdf) {
    try {
        const int pages = pdf::PdfFile::open(pdf, "content.pdf")->pageCount();
        if (pages <= 0) throw DocumentPackageError::unreadablePDF();
        return pages;
    } catch (const pdf::PdfOpenError&) {
        throw DocumentPackageError::unreadablePDF();
    }
}

int PackagePages::countPages(const std::filesystem::path& pdf) {
    UniqueFd fd(::open(pdf.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw DocumentPackageError::unreadablePDF();
    return countPages(fd.get());
}

PdfWorkerProtocol::PackageReply PackagePages::build(int content, int normalized, int thumbnails,
                                                    const Passes& passes) {
    PdfWorkerProtocol::PackageReply work;
    // Each pass that changes a page leaves its copy in memory for the next one. One that changes
    // nothing leaves the file open as it read it, so a long document is not read again.
    int current = content;
    UniqueFd copy;
    std::unique_ptr<pdf::PdfFile> unchanged;
    const auto openCurrent = [&] {
        if (unchanged) return std::move(unchanged);
        return pdf::PdfFile::open(current, "content.pdf");
    };
    const auto run = [&](const PagePass& pass, const char* name) -> std::vector<int> {
        passStarted();
        std::unique_ptr<pdf::PdfFile> file;
        try {
            file = openCurrent();
        } catch (const pdf::PdfOpenError&) {
            return {};
        }
        std::vector<int> indices = pass(*file);
        if (indices.empty()) {
            unchanged = std::move(file);
            return indices;
        }
        passStarted();  // the writing, however long the pages before it took
        UniqueFd next(::memfd_create(name, MFD_CLOEXEC));
        if (!next) throw SystemError(errno, "memfd");
        try {
            file->write(next.get());
        } catch (const pdf::PdfOpenError&) {
            throw DocumentPackageError::unreadablePDF();
        }
        copy = std::move(next);
        current = copy.get();
        return indices;
    };
    work.turned = run(passes.orientation, "normalized");
    try {
        work.cropped = run(passes.contentBox, "pagebox");
    } catch (const std::exception& e) {
        work.cropSkipped = describe(e);
    }

    passStarted();
    std::unique_ptr<pdf::PdfFile> file;
    try {
        file = openCurrent();
    } catch (const pdf::PdfOpenError&) {
        throw DocumentPackageError::unreadablePDF();
    }
    const auto renderer = pdf::PdfRenderer::open(current);
    const int pageCount = file->pageCount();
    if (pageCount <= 0 || !renderer) throw DocumentPackageError::unreadablePDF();

    work.sizes.reserve(static_cast<std::size_t>(pageCount));
    for (int index = 0; index < pageCount; ++index) {
        const PageDone done;
        if (index >= renderer->pageCount()) throw DocumentPackageError::unreadablePDF();
        work.sizes.push_back(pageSizeText(*file, index));
        const QByteArray png = thumbnailPNG(*file, *renderer, index);
        writeAll(thumbnails, std::string_view(png.constData(), static_cast<std::size_t>(png.size())), "write thumbnail");
        work.thumbnails.push_back(static_cast<std::size_t>(png.size()));
    }
    if (copy) copyAll(copy.get(), normalized);
    return work;
}

}  // namespace pavlune::worker
