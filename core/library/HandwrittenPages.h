#pragma once

// Document pages drawn with their handwriting: one geometry, two back ends. The raster back end
// here paints a page into a QImage (its content PDF page drawn by the PDF worker); the PDF back
// end (the worker's HandwrittenPdfOutput) writes a whole document, each content page placed
// unchanged and the strokes as path operators. Geometry is in PDF space: origin bottom-left,
// y upwards, one unit a point.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>

#include "PdfWorkerProtocol.h"
#include "documents/ServerDocument.h"
#include "documents/ServerPage.h"
#include "library/HandwriteFile.h"

namespace pavlune::HandwrittenPages {

// Maps a server path named by a page to its local copy, or to nothing when there is none.
struct Source {
    std::function<std::optional<std::filesystem::path>(const std::string&)> file;
    // When set, stroke files come decoded from here (null: none usable) and are never read.
    std::function<std::shared_ptr<const HandwriteFile>(const std::string&)> strokes = {};
    // The PDF worker's drawing of a content page (contentRequest), or its failure thrown. The
    // application asks the worker through its queue first and hands the answer in here; unset,
    // the worker is asked and waited for during the drawing, which only tools and tests may do.
    std::function<std::optional<PdfWorkerProtocol::RenderedContent>(const PdfWorkerProtocol::RenderRequest&)> content = {};
    // When set, a local copy is read through the descriptor this gives for its path (-1: none;
    // the descriptor stays the source's) and never opened by path: the PDF worker has the
    // descriptors the application opened, and no access to paths.
    std::function<int(const std::filesystem::path&)> descriptor = {};
};

// A source over local copies fetched by server path: any other path has no file.
Source sourceOver(std::map<std::string, std::filesystem::path> files);

// True when the page names a stroke file, the source has it and it decodes (even without
// strokes): then the strokes are drawn and the raster handwriting is never looked at.
bool hasUsableStrokeFile(const ServerPage& page, const Source& source);

// Bitmaps larger than this on a side (the raster painter's coordinate limit) or in bytes are
// not made: the call gives no image instead.
inline constexpr std::int64_t maxBitmapSide = 32767;
inline constexpr std::int64_t maxBitmapBytes = std::int64_t{256} << 20;
// True when a w × h ARGB32 bitmap is within those limits (and not empty).
bool bitmapFits(std::int64_t width, std::int64_t height);

// The page's rotation (90, 180, 270) as a transform from the unrotated page (0, 0, W, H) onto
// the output page (0, 0, OW, OH); identity for any other rotation.
QTransform rotationTransform(const ServerPage& page);
// The same for a rectangle of `width` × `height` and a rotation already brought into 0..359.
QTransform rotationTransform(double width, double height, std::int64_t rotation);

// Maps a PDF page (its crop box turned by its own /Rotate) centred into `target` at the largest
// scale that fits.
QTransform fitTransform(const QRectF& cropBox, std::int64_t pageRotation, const QRectF& target);

// The largest rectangle of `size`'s aspect centred in `target`.
QRectF aspectFit(const QSizeF& size, const QRectF& target);

// A stroke-file point on the output page (clamped, always finite).
QPointF outputPoint(const HandwriteFile::Point& point, const HandwriteFile& handwrite, const ServerPage& page);

// The pen's path through output points: a dot for one point, a line for two, and quadratic
// curves through the midpoints for more.
QPainterPath strokePath(const std::vector<QPointF>& points);

// What renderPage asks the PDF worker to draw of the page's content at `pixelWidth`: nothing when
// the content is no PDF or nothing is drawn. Throws as renderPage when the content is missing.
std::optional<PdfWorkerProtocol::RenderRequest> contentRequest(const ServerPage& page, std::int64_t pixelWidth,
                                                              const Source& source);

// The page with its handwriting, `pixelWidth` wide and as high as the output aspect gives (at
// least 1), ARGB32 premultiplied. Nothing when the width is 0 or less or the bitmap would be too
// large. Throws APIError::invalidResponse ("missing <path>" also when the local copy has gone,
// "unreadable <path>", "page <n> not in <path>") when the content cannot be drawn.
std::optional<QImage> renderPage(const ServerPage& page, std::int64_t pixelWidth, const Source& source);

}  // namespace pavlune::HandwrittenPages
