// The raster back end of the handwritten pages, in the application: a content PDF page comes
// drawn from the PDF worker. The geometry both back ends share is in HandwrittenPageParts.cpp.

#include "library/HandwrittenPages.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <QColor>
#include <QPainter>
#include <QPen>

#include "library/HandwrittenPageParts.h"
#include "pdfclient/PdfWorkerClient.h"
#include "pdfclient/PdfWorkerQueue.h"

namespace pavlune::HandwrittenPages {

namespace {

using namespace parts;

// ---- raster back end

// Draws `image` upright over `rect` of a y-up frame.
void drawImageUpright(QPainter& painter, const QTransform& frame, const QRectF& rect, const QImage& image,
                      QPainter::CompositionMode mode) {
    painter.save();
    painter.setCompositionMode(mode);
    painter.setWorldTransform(QTransform(1, 0, 0, -1, rect.x(), rect.y() + rect.height()) * frame);
    painter.drawImage(QRectF(0, 0, rect.width(), rect.height()), image);
    painter.restore();
}

// Whether the worker's pixels are as many as their place says.
bool wellFormed(const PdfWorkerClient::RenderedContent& rendered) {
    const int width = rendered.place.width;
    const int height = rendered.place.height;
    return width >= 1 && height >= 1 && bitmapFits(width, height) &&
           rendered.pixels.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
}

// Opaque whatever alpha byte the worker sent: the page they are drawn on is.
void makeOpaque(PdfWorkerClient::RenderedContent& rendered) {
    auto* words = reinterpret_cast<std::uint32_t*>(rendered.pixels.data());
    for (std::size_t i = 0, n = rendered.pixels.size() / 4; i < n; ++i) words[i] |= 0xff000000u;
}

// The worker's pixels seen as an image, not copied: valid while `rendered` is.
QImage pixelsView(const PdfWorkerClient::RenderedContent& rendered) {
    return QImage(reinterpret_cast<const uchar*>(rendered.pixels.data()), rendered.place.width, rendered.place.height,
                  static_cast<qsizetype>(rendered.place.width) * 4, QImage::Format_RGB32);
}

// The worker's opaque pixels become the page's own image, in place: a page of a dozen megabytes
// is neither copied nor painted again.
QImage adoptPixels(PdfWorkerClient::RenderedContent&& rendered) {
    auto* pixels = new std::string(std::move(rendered.pixels));
    return QImage(
        reinterpret_cast<uchar*>(pixels->data()), rendered.place.width, rendered.place.height,
        static_cast<qsizetype>(rendered.place.width) * 4, QImage::Format_ARGB32_Premultiplied,
        [](void* held) { delete static_cast<std::string*>(held); }, pixels);
}

// The page's bitmap: its size and the map from output points to its pixels (y up, as the
// geometry is written). Nothing when it would be empty or too large.
struct Canvas {
    std::int64_t width = 0;
    std::int64_t height = 0;
    QTransform device;
};

std::optional<Canvas> canvasFor(const PageFrame& frame, std::int64_t pixelWidth) {
    if (pixelWidth <= 0 || pixelWidth > maxBitmapSide) return std::nullopt;
    const double scale = static_cast<double>(pixelWidth) / frame.output.width();
    const double height = std::round(frame.output.height() * scale);
    if (!(height <= static_cast<double>(maxBitmapSide))) return std::nullopt;
    const auto pixelHeight = std::max<std::int64_t>(1, static_cast<std::int64_t>(height));
    if (!bitmapFits(pixelWidth, pixelHeight)) return std::nullopt;
    return Canvas{pixelWidth, pixelHeight, QTransform(scale, 0, 0, -scale, 0, static_cast<double>(pixelHeight))};
}

// A content PDF page is drawn by the PDF worker at exactly the device size of its fitted
// rectangle.
PdfWorkerProtocol::RenderRequest renderRequest(const ServerPage& page, const PageFrame& frame, const QTransform& device,
                                               const std::filesystem::path& file) {
    const QTransform turned = frame.turn * device;
    const QRectF& target = frame.target;
    return PdfWorkerProtocol::RenderRequest{
        file, page.locationInContent, frame.rotation, {target.x(), target.y(), target.width(), target.height()},
        {turned.m11(), turned.m12(), turned.m21(), turned.m22(), turned.dx(), turned.dy()}};
}

// The page's content PDF `file` drawn by the worker; nothing when nothing was drawn. A PDF that
// crashes the worker or runs out of its limits is as unreadable as a broken one.
std::optional<PdfWorkerClient::RenderedContent> pdfContent(const ServerPage& page, const PageFrame& frame,
                                                           const QTransform& device, const Source& source,
                                                           const std::filesystem::path& file) {
    std::optional<PdfWorkerClient::RenderedContent> rendered;
    try {
        const auto request = renderRequest(page, frame, device, file);
        rendered = source.content ? source.content(request) : PdfWorkerQueue::shared().renderContentPageHere(request);
    } catch (const PdfWorkerRefusal& refusal) {
        if (refusal.failure().kind == PdfWorkerProtocol::FailureKind::pageMissing) pageMissing(page);
        unreadable(page);
    } catch (const PdfWorkerError&) {
        unreadable(page);
    }
    if (!rendered) return std::nullopt;
    if (!wellFormed(*rendered)) unreadable(page);
    makeOpaque(*rendered);
    return rendered;
}

// The content onto the white canvas: the worker's pixels at their place, or the image `file`.
void drawRasterContent(const ServerPage& page, const PageFrame& frame, QPainter& painter, const QTransform& device,
                       const Source& source, const std::optional<std::filesystem::path>& file,
                       const std::optional<PdfWorkerClient::RenderedContent>& rendered) {
    if (rendered) {
        painter.save();
        painter.resetTransform();
        painter.drawImage(QPoint(rendered->place.x, rendered->place.y), pixelsView(*rendered));
        painter.restore();
        return;
    }
    if (!file || isPdfFile(*file)) return;  // no content, or nothing a pixel wide was drawn
    const QImage image = firstImage(source, *file);
    if (image.isNull()) unreadable(page);
    drawImageUpright(painter, frame.turn * device, aspectFit(image.size(), frame.target), image,
                     QPainter::CompositionMode_SourceOver);
}

void drawRasterStrokes(const HandwriteFile& handwrite, const ServerPage& page, QPainter& painter,
                       const QTransform& device) {
    const QSizeF size = page.unrotatedSizePoints();
    const std::int64_t rotation = page.normalizedRotation();
    painter.save();
    painter.setWorldTransform(device);
    painter.setCompositionMode(page.multiplyBlend() ? QPainter::CompositionMode_Multiply
                                                    : QPainter::CompositionMode_SourceOver);
    painter.setBrush(Qt::NoBrush);
    std::vector<QPointF> points;
    for (const HandwriteFile::Stroke& stroke : handwrite.strokes) {
        if (stroke.points.empty()) continue;
        const auto width = handwrite.lineWidth(stroke, size.width(), size.height());
        if (!width) continue;
        mapPoints(handwrite, stroke, size, rotation, points);
        painter.strokePath(strokePath(points), QPen(QColor::fromRgba(stroke.argb), *width, Qt::SolidLine,
                                                    Qt::RoundCap, Qt::RoundJoin));
    }
    painter.restore();
}

}  // namespace

std::optional<PdfWorkerProtocol::RenderRequest> contentRequest(const ServerPage& page, std::int64_t pixelWidth,
                                                              const Source& source) {
    const PageFrame frame(page);
    const auto canvas = canvasFor(frame, pixelWidth);
    if (!canvas || page.contentPath.empty()) return std::nullopt;
    const std::filesystem::path file = contentFile(page, source);
    if (!isPdfFile(file)) return std::nullopt;
    return renderRequest(page, frame, canvas->device, file);
}

std::optional<QImage> renderPage(const ServerPage& page, std::int64_t pixelWidth, const Source& source) {
    const PageFrame frame(page);
    const auto canvas = canvasFor(frame, pixelWidth);
    if (!canvas) return std::nullopt;
    const QTransform& device = canvas->device;
    const auto handwrite = strokeFile(page, source);
    std::optional<std::filesystem::path> file;
    if (!page.contentPath.empty()) file = contentFile(page, source);
    std::optional<PdfWorkerClient::RenderedContent> rendered;
    if (file && isPdfFile(*file)) rendered = pdfContent(page, frame, device, source, *file);
    const bool covers = rendered && rendered->place.x == 0 && rendered->place.y == 0 &&
                        rendered->place.width == canvas->width && rendered->place.height == canvas->height;
    QImage image;
    if (covers) {
        image = adoptPixels(std::move(*rendered));
    } else {
        image = QImage(static_cast<int>(canvas->width), static_cast<int>(canvas->height),
                       QImage::Format_ARGB32_Premultiplied);
        if (image.isNull()) return std::nullopt;
        image.fill(Qt::white);
    }
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    if (!covers) drawRasterContent(page, frame, painter, device, source, file, rendered);
    if (handwrite) {
        if (handwrite->hasStrokes()) drawRasterStrokes(*handwrite, page, painter, device);
    } else if (const QImage raster = rasterHandwriting(page, source); !raster.isNull()) {
        drawImageUpright(painter, frame.turn * device, frame.target, raster,
                         page.multiplyBlend() ? QPainter::CompositionMode_Multiply
                                              : QPainter::CompositionMode_SourceOver);
    }
    painter.end();
    return image;
}

}  // namespace pavlune::HandwrittenPages
