#pragma once

// A package folder's side of the worker's package request: the worker gets the folder's copy
// open for reading and a new hidden file beside it for the normalised copy, and answers with the
// thumbnails; finish() puts what it made in place.

#include <filesystem>
#include <string_view>

#include "PdfWorkerProtocol.h"
#include "UniqueFd.h"

namespace pavlune {

class PackageFolder {
public:
    // Opens `root`/content/content.pdf (its errno travels with the request when it cannot) and
    // creates the hidden file. Throws SystemError when that cannot be created.
    explicit PackageFolder(std::filesystem::path root);
    // Removes the hidden file unless finish() put it in place.
    ~PackageFolder();
    PackageFolder(const PackageFolder&) = delete;
    PackageFolder& operator=(const PackageFolder&) = delete;

    int content() const { return content_.get(); }
    int normalized() const { return normalized_.get(); }
    // The package request over both files.
    PdfWorkerProtocol::Outgoing request() const;

    // Writes each page's thumbnail from `thumbnails` (the lengths in `reply`) into the folder's
    // thumbnail/ and, when a pass changed a page, renames the normalised copy over the content.
    // Throws std::length_error when the lengths do not add up to `thumbnails` or do not match
    // the pages, SystemError when a file cannot be written.
    void finish(const PdfWorkerProtocol::PackageReply& reply, std::string_view thumbnails);

private:
    std::filesystem::path root_;
    std::filesystem::path hidden_;
    int contentErrno_ = 0;
    UniqueFd content_;
    UniqueFd normalized_;
};

}  // namespace pavlune
