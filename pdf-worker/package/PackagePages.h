#pragma once

// The package builder's PDF work, done where the PDF is opened: the page passes on the copy in a
// package folder, the size text of each page and the thumbnails.

#include <filesystem>
#include <functional>
#include <vector>

#include "PdfWorkerProtocol.h"

namespace pavlune::worker {

struct PackagePages {
    // The two page passes run on the copy; replaceable so tests can make one fail.
    struct Passes {
        std::function<std::vector<int>(const std::filesystem::path&)> orientation;
        std::function<std::vector<int>(const std::filesystem::path&)> contentBox;
    };
    static Passes defaultPasses();

    // Throws DocumentPackageError (unreadablePDF) when the PDF cannot be opened or has no page.
    static int countPages(const std::filesystem::path& pdf);
    // Runs the passes on `root`/content/content.pdf (a failed content-box pass is reported, not
    // thrown) and writes one PNG thumbnail per page into `root`/thumbnail. Throws
    // DocumentPackageError or SystemError.
    static PdfWorkerProtocol::PackageReply build(const std::filesystem::path& root, const Passes& passes);
};

}  // namespace pavlune::worker
