// What both back ends of the handwritten pages share: the geometry and where a page's files come
// from. The PDF worker links this without the raster back end (HandwrittenPages.cpp).

#include "library/HandwrittenPageParts.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <QBuffer>
#include <QImageReader>

#include "Error.h"
#include "FileRead.h"
#include "api/APIError.h"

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

Source sourceOver(std::map<std::string, std::filesystem::path> files) {
    return Source{[files = std::move(files)](const std::string& path) -> std::optional<std::filesystem::path> {
        const auto it = files.find(path);
        if (it == files.end()) return std::nullopt;
        return it->second;
    }};
}

bool hasUsableStrokeFile(const ServerPage& page, const Source& source) { return parts::strokeFile(page, source) != nullptr; }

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

}  // namespace pavlune::HandwrittenPages
