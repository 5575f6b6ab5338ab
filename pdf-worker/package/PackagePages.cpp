#include "package/PackagePages.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>

#include "Error.h"
#include "FileWrite.h"
#include "UniqueFd.h"
#include "package/PageContentBoxNormalizer.h"
#include "package/PageOrientationNormalizer.h"
#include "pdf/PdfFile.h"
#include "pdf/PdfRenderer.h"
#include "print/DocumentPackage.h"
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

// A plain write (not atomic): the caller removes the whole package on failure.
void writeFile(const std::filesystem::path& path, const QByteArray& bytes) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) throw SystemError(errno, "create " + path.string());
    writeAll(fd.get(), std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), "write " + path.string());
    if (::close(fd.release()) != 0) throw SystemError(errno, "close " + path.string());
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
    const double scale = DocumentPackage::thumbnailLongEdgePixels / std::max(1.0, std::max(w, h));
    return {static_cast<int>(std::max(1L, std::lround(w * scale))), static_cast<int>(std::max(1L, std::lround(h * scale)))};
}

QByteArray thumbnailPNG(const pdf::PdfFile& file, const pdf::PdfRenderer& renderer, int page) {
    const auto [width, height] = thumbnailSize(file, page);
    auto png = renderer.renderPNG(page, QSize(width, height));
    if (!png) throw DocumentPackageError::thumbnailFailed();
    return *png;
}

}  // namespace

PackagePages::Passes PackagePages::defaultPasses() {
    return Passes{&PageOrientationNormalizer::normalize, &PageContentBoxNormalizer::normalize};
}

int PackagePages::countPages(const std::filesystem::path& pdf) {
    try {
        const int pages = pdf::PdfFile::open(pdf)->pageCount();
        if (pages <= 0) throw DocumentPackageError::unreadablePDF();
        return pages;
    } catch (const pdf::PdfOpenError&) {
        throw DocumentPackageError::unreadablePDF();
    }
}

PdfWorkerProtocol::PackageReply PackagePages::build(const std::filesystem::path& root, const Passes& passes) {
    PdfWorkerProtocol::PackageReply work;
    const std::filesystem::path content = root / DocumentPackage::contentPath;
    work.turned = passes.orientation(content);
    try {
        work.cropped = passes.contentBox(content);
    } catch (const std::exception& e) {
        work.cropSkipped = describe(e);
    }

    std::unique_ptr<pdf::PdfFile> file;
    try {
        file = pdf::PdfFile::open(content);
    } catch (const pdf::PdfOpenError&) {
        throw DocumentPackageError::unreadablePDF();
    }
    const auto renderer = pdf::PdfRenderer::open(content);
    const int pageCount = file->pageCount();
    if (pageCount <= 0 || !renderer) throw DocumentPackageError::unreadablePDF();

    work.sizes.reserve(static_cast<std::size_t>(pageCount));
    for (int index = 0; index < pageCount; ++index) {
        if (index >= renderer->pageCount()) throw DocumentPackageError::unreadablePDF();
        work.sizes.push_back(pageSizeText(*file, index));
        writeFile(root / PageProperties(index, work.sizes.back()).contentThumbnailPath,
                  thumbnailPNG(*file, *renderer, index));
    }
    return work;
}

}  // namespace pavlune::worker
