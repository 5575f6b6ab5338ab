#pragma once

// The property JSON of a new document: what the package builder makes, the uploader completes
// with the storage versions and the document service keeps.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Json.h"

namespace pavlune {

struct PageProperties {
    std::int64_t pageIndex = 0;
    bool extraPage = false;
    std::string size;
    std::string contentPath = "content/content.pdf";
    std::int64_t locationInContent = 0;
    std::string contentThumbnailPath;
    std::int64_t handwriteVersion = 0;
    std::string handwritePath;
    std::string handwriteThumbnailPath;
    std::string handwriteRasterPath;
    std::string handwriteBlendMode = "multiply";
    std::vector<std::string> stickyNotes;

    PageProperties() = default;
    PageProperties(std::int64_t pageIndex, std::string size);

    bool operator==(const PageProperties&) const = default;
};

struct DocumentProperties {
    std::string formatVersion = "1.0";
    std::int64_t documentVersion = 1;
    std::int64_t pageCount = 0;
    std::string title;
    std::string author;
    bool protected_ = false;  // the member "protected"
    std::string direction = "LTR";
    std::string displayMode = "single";
    std::int64_t createdTime = 0;
    std::string createdBy = "Virtual Printer";
    std::int64_t updatedTime = 0;
    std::int64_t lastViewedTime = 0;
    std::int64_t lastViewedPage = 0;
    std::int64_t viewCount = 0;
    std::map<std::string, std::string> fileVersions;
    std::vector<PageProperties> pages;

    DocumentProperties() = default;
    // `now` in whole seconds since 1970 gives the three times.
    DocumentProperties(std::int64_t pageCount, std::string title, std::int64_t now, std::vector<PageProperties> pages);

    bool operator==(const DocumentProperties&) const = default;

    // Every member of both records, in their order, pretty-printed, "/" unescaped. Throws
    // nlohmann's type_error when a text is not valid UTF-8.
    std::string encode() const;
    // Every member required with its JSON type; other members ignored; no defaults. Throws JsonError.
    static DocumentProperties decode(std::string_view text);
    static DocumentProperties fromJson(const Json& object);
};

}  // namespace pavlune
