#pragma once

// What the two back ends of the handwritten pages share (the raster one here, the PDF one in the
// PDF worker): a page's frame and where its content, strokes and raster handwriting come from.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>

#include "UniqueFd.h"
#include "library/HandwrittenPages.h"

namespace pavlune::HandwrittenPages::parts {

// The page's frame: unrotated W × H, output OW × OH.
struct PageFrame {
    explicit PageFrame(const ServerPage& page)
        : unrotated(page.unrotatedSizePoints()), output(page.outputSizePoints()), rotation(page.normalizedRotation()),
          target(0, 0, unrotated.width(), unrotated.height()), turn(rotationTransform(page)) {}

    QSizeF unrotated;
    QSizeF output;
    std::int64_t rotation;
    QRectF target;  // R: the unrotated page, where the content goes
    QTransform turn;
};

bool isPdfFile(const std::filesystem::path& file);
// The local copy at `file` open for reading from its start (through the source's descriptor when
// it has one), or an invalid descriptor.
UniqueFd openCopy(const Source& source, const std::filesystem::path& file);
// The first image of a file, or a null image.
QImage firstImage(const Source& source, const std::filesystem::path& file);
std::shared_ptr<const HandwriteFile> strokeFile(const ServerPage& page, const Source& source);
QImage rasterHandwriting(const ServerPage& page, const Source& source);
// The local copy of the page's content; throws APIError::invalidResponse ("missing <path>") when
// there is none.
std::filesystem::path contentFile(const ServerPage& page, const Source& source);
// Throw APIError::invalidResponse: "unreadable <path>", "page <n> not in <path>".
[[noreturn]] void unreadable(const ServerPage& page);
[[noreturn]] void pageMissing(const ServerPage& page);
// The stroke points of a page mapped onto its output page (the page geometry read once).
void mapPoints(const HandwriteFile& handwrite, const HandwriteFile::Stroke& stroke, const QSizeF& size,
               std::int64_t rotation, std::vector<QPointF>& points);

}  // namespace pavlune::HandwrittenPages::parts
