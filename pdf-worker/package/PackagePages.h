#pragma once

// The package builder's PDF work, done where the PDF is opened: the page passes on the copy in a
// package folder, the size text of each page and the thumbnails.

#include <filesystem>

#include "PdfWorkerProtocol.h"
#include "package/PagePass.h"

namespace pavlune::worker {

struct PackagePages {
    // The two page passes run on the copy; replaceable so tests can make one fail.
    struct Passes {
        PagePass orientation;
        PagePass contentBox;
    };
    static Passes defaultPasses();

    // Throws DocumentPackageError (unreadablePDF) when the PDF cannot be opened or has no page.
    static int countPages(int pdf);
    static int countPages(const std::filesystem::path& pdf);

    // Runs the passes on the copy open as `content` (a failed content-box pass is reported, not
    // thrown); when a pass changed a page, writes the normalised copy to `normalized` (an empty
    // file). Writes one PNG thumbnail per page to `thumbnails` (an empty file), their lengths in
    // the reply. Throws DocumentPackageError or SystemError.
    static PdfWorkerProtocol::PackageReply build(int content, int normalized, int thumbnails, const Passes& passes);
};

}  // namespace pavlune::worker
