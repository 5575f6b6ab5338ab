#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QSizeF>

#include "Json.h"

namespace pavlune {

// One page of a document's property JSON: its size, rotation and the paths of its files.
struct ServerPage {
    std::int64_t pageIndex = 0;
    bool extraPage = false;
    std::string size = "210x297mm";
    std::int64_t rotation = 0;  // degrees
    std::string contentPath;
    std::int64_t locationInContent = 0;
    std::string contentThumbnailPath;
    std::string handwritePath;
    std::string handwriteThumbnailPath;
    std::string handwriteRasterPath;
    std::string handwriteBlendMode = "alpha";

    ServerPage() = default;
    // Reads each field by its exact name; a missing value or one of another kind keeps the
    // default. Never throws.
    explicit ServerPage(const Json& object);

    bool operator==(const ServerPage&) const = default;

    // "multiply" in any letter case.
    bool multiplyBlend() const;
    // 90, 180 or 270 after bringing `rotation` into 0..359; otherwise 0.
    std::int64_t normalizedRotation() const;
    // The size text in points ("<w>x<h>mm"); 210 x 297 mm when it cannot be read. Each side at
    // least one point.
    QSizeF unrotatedSizePoints() const;
    // The same, with the sides exchanged when the page is turned by 90 or 270 degrees.
    QSizeF outputSizePoints() const;
    // The non-empty file paths, in a fixed order: content, its thumbnail, handwriting, its
    // thumbnail, its raster.
    std::vector<std::string> referencedPaths() const;
};

}  // namespace pavlune
