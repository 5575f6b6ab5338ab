#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QByteArray>

#include "print/DocumentProperties.h"

namespace pavlune {

namespace pdf {
class PdfFile;
class PdfRenderer;
}  // namespace pdf

// One received PDF made ready for upload: a directory named after a new document identifier
// holding the normalised PDF and one PNG thumbnail per page, and the property JSON in memory.
struct DocumentPackage {
    std::int64_t documentID = 0;
    std::filesystem::path rootDirectory;
    DocumentProperties properties;
    std::string propertyJSON;
    std::vector<std::string> referencedPaths;

    static constexpr std::string_view contentPath = "content/content.pdf";
    static constexpr double thumbnailLongEdgePixels = 400;
    static std::string untitledTitle();

    // The two page passes run on the copy; replaceable so tests can make one fail.
    struct Passes {
        std::function<std::vector<int>(const std::filesystem::path&)> orientation;
        std::function<std::vector<int>(const std::filesystem::path&)> contentBox;
    };
    static Passes defaultPasses();

    // What the PDF work of a build gives back: the pages each pass changed (or why the content-box
    // pass was skipped) and the size text of each page of the normalised copy.
    struct PageWork {
        std::vector<int> turned;
        std::vector<int> cropped;
        std::optional<std::string> cropSkipped;
        std::vector<std::string> sizes;
    };
    // The steps that open the PDF: counting its pages (throws unreadablePDF when it cannot be
    // opened or has none), and, on the copy in a package folder, the passes, the page sizes and
    // the thumbnails written into it. Done in the PDF worker; in-process where a test replaces them.
    // What opens the PDF in-process (the passes, inProcessPdfWork, countPages, buildPages, the
    // build taking Passes and the page helpers below) is in core_pdf, for the worker and the tests.
    struct PdfWork {
        std::function<int(const std::filesystem::path& pdf)> countPages;
        std::function<PageWork(const std::filesystem::path& root)> pages;
    };
    // The worker's: a crash or an exhausted limit there is an unreadable PDF.
    static PdfWork workerPdfWork();
    static PdfWork inProcessPdfWork(const Passes& passes);
    static int countPages(const std::filesystem::path& pdf);
    static PageWork buildPages(const std::filesystem::path& root, const Passes& passes);

    // Synchronous and safe on any thread; the PDF is opened in the PDF worker. `pdf` is only read. Throws DocumentPackageError or
    // SystemError; leaves whatever it made for the caller to remove.
    static DocumentPackage build(const std::filesystem::path& pdf, const std::string& title,
                                 const std::filesystem::path& workDirectory,
                                 std::chrono::system_clock::time_point now);
    static DocumentPackage build(const std::filesystem::path& pdf, const std::string& title,
                                 const std::filesystem::path& workDirectory,
                                 std::chrono::system_clock::time_point now, const Passes& passes);
    static DocumentPackage build(const std::filesystem::path& pdf, const std::string& title,
                                 const std::filesystem::path& workDirectory,
                                 std::chrono::system_clock::time_point now, const PdfWork& work);

    static std::string encode(const DocumentProperties& properties);

    // "210.0x297.0mm": the crop box in millimetres, turned with the page's rotation.
    static std::string pageSizeText(const pdf::PdfFile& file, int page);
    // The thumbnail's size in pixels: 400 on the longer displayed side.
    static std::pair<int, int> thumbnailSize(const pdf::PdfFile& file, int page);
    // Throws DocumentPackageError (thumbnailFailed).
    static QByteArray thumbnailPNG(const pdf::PdfFile& file, const pdf::PdfRenderer& renderer, int page);

    // The document title from a job title given as bytes: invalid UTF-8 becomes U+FFFD first,
    // then control and format characters and U+FFFD go, blanks are trimmed; empty gives
    // untitledTitle().
    static std::string sanitizeTitle(std::string_view title);
};

}  // namespace pavlune
