#include "library/HandwrittenPages.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <QBuffer>
#include <QColor>
#include <QImageReader>
#include <QPainter>
#include <QPen>

#include "Error.h"
#include "FileRead.h"
#include "api/APIError.h"
#include "library/HandwrittenPageParts.h"
#include "pdfclient/PdfWorkerClient.h"
#include "pdfclient/PdfWorkerQueue.h"

namespace pavlune::HandwrittenPages {

namespace {

// The 1-based page number in an error text; the largest location does not overflow.
std::string pageNumberText(std::int64_t location) {
    if (location >= 0) return std::to_string(static_cast<std::uint64_t>(location) + 1);
    return std::to_string(location + 1);
}

}  // namespace

namespace parts {

bool isPdfFile(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return extension == ".pdf";
}

UniqueFd openCopy(const Source& source, const std::filesystem::path& file) {
    if (!source.descriptor) return UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    const int fd = source.descriptor(file);
    return UniqueFd(fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

QImage firstImage(const Source& source, const std::filesystem::path& file) {
    const UniqueFd fd = openCopy(source, file);
    if (!fd) return {};
    // Read whole, at no offset: a page's PDF reader may share the descriptor's.
    QByteArray bytes;
    try {
        const std::string whole = readWhole(fd.get(), static_cast<std::size_t>(maxBitmapBytes), file.string());
        bytes = QByteArray(whole.data(), static_cast<qsizetype>(whole.size()));
    } catch (const Error&) {
        return {};
    }
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device);
    reader.setDecideFormatFromContent(true);
    return reader.read();
}

std::shared_ptr<const HandwriteFile> strokeFile(const ServerPage& page, const Source& source) {
    if (page.handwritePath.empty()) return nullptr;
    if (source.strokes) return source.strokes(page.handwritePath);
    const auto file = source.file(page.handwritePath);
    if (!file) return nullptr;
    const UniqueFd fd = openCopy(source, *file);
    auto loaded = HandwriteFile::load(fd.get(), file->string());
    if (!loaded) return nullptr;
    return std::make_shared<const HandwriteFile>(std::move(*loaded));
}

QImage rasterHandwriting(const ServerPage& page, const Source& source) {
    if (page.handwriteRasterPath.empty()) return {};
    const auto file = source.file(page.handwriteRasterPath);
    return file ? firstImage(source, *file) : QImage();
}

std::filesystem::path contentFile(const ServerPage& page, const Source& source) {
    const auto file = source.file(page.contentPath);
    // A copy that went away is missing, not unreadable.
    std::error_code ec;
    if (!file || !(source.descriptor ? source.descriptor(*file) >= 0 : std::filesystem::exists(*file, ec))) {
        throw APIError::invalidResponse("missing " + page.contentPath);
    }
    return *file;
}

[[noreturn]] void unreadable(const ServerPage& page) { throw APIError::invalidResponse("unreadable " + page.contentPath); }

[[noreturn]] void pageMissing(const ServerPage& page) {
    throw APIError::invalidResponse("page " + pageNumberText(page.locationInContent) + " not in " + page.contentPath);
}

void mapPoints(const HandwriteFile& handwrite, const HandwriteFile::Stroke& stroke, const QSizeF& size,
               std::int64_t rotation, std::vector<QPointF>& points) {
    points.clear();
    points.reserve(stroke.points.size());
    for (const auto& point : stroke.points) {
        const HandwriteFile::Point p = handwrite.outputPoint(point, size.width(), size.height(), rotation);
        points.emplace_back(p.x, p.y);
    }
}

}  // namespace parts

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

Source sourceOver(std::map<std::string, std::filesystem::path> files) {
    return Source{[files = std::move(files)](const std::string& path) -> std::optional<std::filesystem::path> {
        const auto it = files.find(path);
        if (it == files.end()) return std::nullopt;
        return it->second;
    }};
}

bool hasUsableStrokeFile(const ServerPage& page, const Source& source) { return strokeFile(page, source) != nullptr; }

bool bitmapFits(std::int64_t width, std::int64_t height) {
    return width > 0 && height > 0 && width <= maxBitmapSide && height <= maxBitmapSide &&
           width * height * 4 <= maxBitmapBytes;
}

QTransform rotationTransform(double width, double height, std::int64_t rotation) {
    switch (rotation) {
    case 90: return QTransform(0, -1, 1, 0, 0, width);
    case 180: return QTransform(-1, 0, 0, -1, width, height);
    case 270: return QTransform(0, 1, -1, 0, height, 0);
    default: return QTransform();
    }
}

QTransform rotationTransform(const ServerPage& page) {
    const QSizeF size = page.unrotatedSizePoints();
    return rotationTransform(size.width(), size.height(), page.normalizedRotation());
}

QTransform fitTransform(const QRectF& cropBox, std::int64_t pageRotation, const QRectF& target) {
    std::int64_t a = pageRotation % 360;
    if (a < 0) a += 360;
    const double bw0 = cropBox.width();
    const double bh0 = cropBox.height();
    const bool quarter = a == 90 || a == 270;
    const double bw = quarter ? bh0 : bw0;
    const double bh = quarter ? bw0 : bh0;
    const double s = std::min(target.width() / std::max(1.0, bw), target.height() / std::max(1.0, bh));
    QTransform turn;
    switch (a) {
    case 90: turn = QTransform(0, -1, 1, 0, 0, bw0); break;
    case 180: turn = QTransform(-1, 0, 0, -1, bw0, bh0); break;
    case 270: turn = QTransform(0, 1, -1, 0, bh0, 0); break;
    default: break;
    }
    return QTransform::fromTranslate(-cropBox.x(), -cropBox.y()) * turn * QTransform::fromScale(s, s) *
           QTransform::fromTranslate(target.x() + (target.width() - bw * s) * 0.5,
                                     target.y() + (target.height() - bh * s) * 0.5);
}

QRectF aspectFit(const QSizeF& size, const QRectF& target) {
    const double s = std::min(target.width() / std::max(1.0, size.width()), target.height() / std::max(1.0, size.height()));
    const double w = size.width() * s;
    const double h = size.height() * s;
    return QRectF(target.x() + (target.width() - w) * 0.5, target.y() + (target.height() - h) * 0.5, w, h);
}

QPointF outputPoint(const HandwriteFile::Point& point, const HandwriteFile& handwrite, const ServerPage& page) {
    const QSizeF size = page.unrotatedSizePoints();
    const HandwriteFile::Point p = handwrite.outputPoint(point, size.width(), size.height(), page.normalizedRotation());
    return QPointF(p.x, p.y);
}

QPainterPath strokePath(const std::vector<QPointF>& points) {
    QPainterPath path;
    if (points.empty()) return path;
    path.moveTo(points.front());
    if (points.size() == 1) {
        path.lineTo(points.front().x() + 0.01, points.front().y());
        return path;
    }
    if (points.size() == 2) {
        path.lineTo(points[1]);
        return path;
    }
    for (std::size_t i = 1; i + 1 < points.size(); ++i) path.quadTo(points[i], (points[i] + points[i + 1]) / 2);
    path.quadTo(points[points.size() - 2], points.back());
    return path;
}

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
