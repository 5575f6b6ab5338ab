#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QCoro/QCoroTask>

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
    static constexpr double thumbnailLongEdgePixels = PdfWorkerProtocol::thumbnailLongEdgePixels;
    static std::string untitledTitle();

    // The steps that open the PDF: counting its pages (throws unreadablePDF when it cannot be
    // opened or has none), and, on the copy in a package folder, the page passes, the page sizes
    // and the thumbnails written into it. Done in the PDF worker; in-process where a test replaces
    // them.
    using PageWork = PdfWorkerProtocol::PackageReply;
    struct PdfWork {
        std::function<QCoro::Task<int>(std::filesystem::path pdf)> countPages;
        std::function<QCoro::Task<PageWork>(std::filesystem::path root)> pages;
    };
    // The worker's, through the print lane of PdfWorkerQueue::shared(). A limit the PDF exceeded
    // there is an unreadable PDF; a worker that could not start, crashed or missed its deadline is
    // thrown as its PdfWorkerError, for the caller to judge.
    static PdfWork workerPdfWork();

    // The PDF is opened in the PDF worker, the files are copied on the thread pool; nothing here
    // waits on either. `pdf` is only read. Throws DocumentPackageError, SystemError or
    // PdfWorkerError; leaves whatever it made for the caller to remove.
    static QCoro::Task<DocumentPackage> build(std::filesystem::path pdf, std::string title,
                                              std::filesystem::path workDirectory,
                                              std::chrono::system_clock::time_point now);
    static QCoro::Task<DocumentPackage> build(std::filesystem::path pdf, std::string title,
                                              std::filesystem::path workDirectory,
                                              std::chrono::system_clock::time_point now, PdfWork work);

    static std::string encode(const DocumentProperties& properties);

    // The document title from a job title given as bytes: invalid UTF-8 becomes U+FFFD first,
    // then control and format characters and U+FFFD go, blanks are trimmed; empty gives
    // untitledTitle().
    static std::string sanitizeTitle(std::string_view title);
};

}  // namespace pavlune
