#include "print/DocumentPackage.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>
#include <fcntl.h>
#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "DiagnosticLog.h"
#include "Error.h"
#include "FileWrite.h"
#include "Localization.h"
#include "UniqueFd.h"
#include "async/RunOnPool.h"
#include "pdfclient/PdfWorkerQueue.h"
#include "print/DocumentIDAllocator.h"
#include "print/DocumentPackageError.h"

namespace pavlune {

namespace {

std::string indexList(const std::vector<int>& indices) {
    std::string text = "[";
    for (std::size_t i = 0; i < indices.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(indices[i]);
    }
    return text + "]";
}

void createDirectories(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) throw SystemError(ec.value(), "create " + path.string());
}

// Our own loop rather than std::filesystem::copy_file, which reports a short write (EFBIG, ENOSPC)
// as EIO: the caller gets the real error.
void copyFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) throw SystemError(errno, "open " + from.string());
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!out) throw SystemError(errno, "create " + to.string());
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw SystemError(errno, "read " + from.string());
        }
        if (n == 0) break;
        writeAll(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n)), "write " + to.string());
    }
    if (::close(out.release()) != 0) throw SystemError(errno, "close " + to.string());
}

// What the PDF worker could not do as the builder's own errors. A limit the PDF exceeded makes it
// unreadable; the worker's other failures say nothing yet about the PDF and go to the caller.
template <typename T>
QCoro::Task<T> askWorker(QCoro::Task<T> request) {
    try {
        co_return co_await request;
    } catch (const PdfWorkerRefusal& refusal) {
        const auto& failure = refusal.failure();
        if (failure.kind == PdfWorkerProtocol::FailureKind::thumbnail) throw DocumentPackageError::thumbnailFailed();
        if (failure.kind == PdfWorkerProtocol::FailureKind::system) throw SystemError(failure.errnoValue, failure.what);
        throw DocumentPackageError::unreadablePDF();
    } catch (const PdfWorkerError& error) {
        DiagnosticLog::app().write("bridge.log", "PDF worker failed", &error);
        if (error.kind() == PdfWorkerError::Kind::limitExceeded) throw DocumentPackageError::unreadablePDF();
        throw;
    }
}

}  // namespace

DocumentPackage::PdfWork DocumentPackage::workerPdfWork() {
    // The application copies and names files, the worker opens the PDF. The page count of the
    // received file sets the allowance of the package's own request.
    auto pages = std::make_shared<std::int64_t>(1);
    PdfWork work;
    // Each copies what it captured before its first wait: a closure may go before its coroutine.
    work.countPages = [pages](std::filesystem::path pdf) -> QCoro::Task<int> {
        const auto counted = pages;
        QCoro::Task<std::int64_t> counting = PdfWorkerQueue::shared().countPages(std::move(pdf));
        const std::int64_t count = co_await askWorker(std::move(counting));
        if (count <= 0 || count > std::numeric_limits<int>::max()) throw DocumentPackageError::unreadablePDF();
        *counted = count;
        co_return static_cast<int>(count);
    };
    work.pages = [pages](std::filesystem::path root) -> QCoro::Task<PageWork> {
        QCoro::Task<PageWork> building = PdfWorkerQueue::shared().buildPackagePages(std::move(root), *pages);
        co_return co_await askWorker(std::move(building));
    };
    return work;
}

std::string DocumentPackage::untitledTitle() { return L("名称未設定"); }

std::string DocumentPackage::encode(const DocumentProperties& properties) { return properties.encode(); }

std::string DocumentPackage::sanitizeTitle(std::string_view title) {
    // Invalid UTF-8 becomes U+FFFD here, so the JSON writer never meets it.
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(title.data(), static_cast<int32_t>(title.size())));
    std::vector<UChar32> kept;
    for (int32_t i = 0; i < source.length();) {
        const UChar32 c = source.char32At(i);
        i += U16_LENGTH(c);
        const auto type = u_charType(c);
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || c == 0xFFFD) continue;
        kept.push_back(c);
    }
    const auto isBlank = [](UChar32 c) {
        const auto type = u_charType(c);
        return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR ||
               (c >= 0x0A && c <= 0x0D) || c == 0x85;
    };
    auto begin = kept.begin();
    auto end = kept.end();
    while (begin != end && isBlank(*begin)) ++begin;
    while (end != begin && isBlank(*(end - 1))) --end;
    if (begin == end) return untitledTitle();
    icu::UnicodeString result;
    for (auto it = begin; it != end; ++it) result.append(*it);
    std::string utf8;
    result.toUTF8String(utf8);
    return utf8;
}

QCoro::Task<DocumentPackage> DocumentPackage::build(std::filesystem::path pdf, std::string title,
                                                    std::filesystem::path workDirectory,
                                                    std::chrono::system_clock::time_point now) {
    QCoro::Task<DocumentPackage> building =
        build(std::move(pdf), std::move(title), std::move(workDirectory), now, workerPdfWork());
    co_return co_await std::move(building);
}

QCoro::Task<DocumentPackage> DocumentPackage::build(std::filesystem::path pdf, std::string title,
                                                    std::filesystem::path workDirectory,
                                                    std::chrono::system_clock::time_point now, PdfWork work) {
    auto counting = work.countPages(pdf);
    co_await counting;

    DocumentPackage package;
    package.documentID = DocumentIDAllocator::shared().next(now);
    package.rootDirectory = workDirectory / std::to_string(package.documentID);
    const std::filesystem::path root = package.rootDirectory;
    std::function<void()> copy = [pdf, root] {
        createDirectories(root / "content");
        createDirectories(root / "thumbnail");
        copyFile(pdf, root / contentPath);
    };
    co_await runOnPool(std::move(copy));

    auto paging = work.pages(package.rootDirectory);
    PageWork pageWork = co_await paging;
    if (!pageWork.turned.empty()) {
        DiagnosticLog::app().write("bridge.log", "Page orientation normalized pages=" + indexList(pageWork.turned));
    }
    if (pageWork.cropSkipped) {
        DiagnosticLog::app().write("bridge.log", "Page content box normalization skipped: " + *pageWork.cropSkipped);
    } else if (!pageWork.cropped.empty()) {
        DiagnosticLog::app().write("bridge.log", "Page content box normalized pages=" + indexList(pageWork.cropped));
    }
    const int pageCount = static_cast<int>(pageWork.sizes.size());
    if (pageCount <= 0) throw DocumentPackageError::unreadablePDF();
    std::vector<PageProperties> pages;
    pages.reserve(pageWork.sizes.size());
    for (int index = 0; index < pageCount; ++index) pages.emplace_back(index, pageWork.sizes[static_cast<std::size_t>(index)]);

    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    package.properties = DocumentProperties(pageCount, sanitizeTitle(title), seconds, std::move(pages));
    package.propertyJSON = encode(package.properties);

    for (const auto& page : package.properties.pages) {
        for (const auto* path : {&page.contentPath, &page.contentThumbnailPath}) {
            if (!path->empty()) package.referencedPaths.push_back(*path);
        }
    }
    std::sort(package.referencedPaths.begin(), package.referencedPaths.end());
    package.referencedPaths.erase(std::unique(package.referencedPaths.begin(), package.referencedPaths.end()),
                                  package.referencedPaths.end());
    co_return package;
}

}  // namespace pavlune
