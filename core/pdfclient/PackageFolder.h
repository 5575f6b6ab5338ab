#pragma once

// A package folder's side of the worker's package request: the worker gets the folder's copy
// open for reading, a new hidden file beside it for the normalised copy and one in thumbnail/ for
// the thumbnails; finish() puts what it made in place.

#include <filesystem>
#include <string_view>

#include "PdfWorkerProtocol.h"
#include "UniqueFd.h"

namespace pavlune {

class PackageFolder {
public:
    // Opens `root`/content/content.pdf (its errno travels with the request when it cannot) and
    // creates the hidden files. Throws SystemError when one cannot be created.
    explicit PackageFolder(std::filesystem::path root);
    // Removes the hidden files (the normalised copy unless finish() put it in place).
    ~PackageFolder();
    PackageFolder(const PackageFolder&) = delete;
    PackageFolder& operator=(const PackageFolder&) = delete;

    int content() const { return content_.get(); }
    int normalized() const { return normalized_.get(); }
    int thumbnails() const { return thumbnails_.get(); }
    // The package request over the three files.
    PdfWorkerProtocol::Outgoing request() const;

    // Writes each page's thumbnail (the lengths in `reply`) as its own file in thumbnail/ and,
    // when a pass changed a page, renames the normalised copy over the content. Throws
    // std::length_error when the lengths do not add up to what was written or do not match the
    // pages, SystemError when a file cannot be read or written.
    void finish(const PdfWorkerProtocol::PackageReply& reply);

private:
    std::filesystem::path root_;
    std::filesystem::path hidden_;
    std::filesystem::path hiddenThumbnails_;
    int contentErrno_ = 0;
    UniqueFd content_;
    UniqueFd normalized_;
    UniqueFd thumbnails_;
};

}  // namespace pavlune
