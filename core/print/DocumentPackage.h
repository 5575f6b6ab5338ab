#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "PdfWorkerProtocol.h"
#include "print/DocumentProperties.h"

namespace pavlune {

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

    // The steps that open the PDF: counting its pages (throws unreadablePDF when it cannot be
    // opened or has none), and, on the copy in a package folder, the page passes, the page sizes
    // and the thumbnails written into it. Done in the PDF worker; in-process where a test replaces
    // them.
    using PageWork = PdfWorkerProtocol::PackageReply;
    struct PdfWork {
        std::function<int(const std::filesystem::path& pdf)> countPages;
        std::function<PageWork(const std::filesystem::path& root)> pages;
    };
    // The worker's: a crash or an exhausted limit there is an unreadable PDF.
    static PdfWork workerPdfWork();

    // Synchronous and safe on any thread; the PDF is opened in the PDF worker. `pdf` is only read.
    // Throws DocumentPackageError or SystemError; leaves whatever it made for the caller to remove.
    static DocumentPackage build(const std::filesystem::path& pdf, const std::string& title,
                                 const std::filesystem::path& workDirectory,
                                 std::chrono::system_clock::time_point now);
    static DocumentPackage build(const std::filesystem::path& pdf, const std::string& title,
                                 const std::filesystem::path& workDirectory,
                                 std::chrono::system_clock::time_point now, const PdfWork& work);

    static std::string encode(const DocumentProperties& properties);

    // The document title from a job title given as bytes: invalid UTF-8 becomes U+FFFD first,
    // then control and format characters and U+FFFD go, blanks are trimmed; empty gives
    // untitledTitle().
    static std::string sanitizeTitle(std::string_view title);
};

}  // namespace pavlune
