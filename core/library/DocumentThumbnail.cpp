#include "library/DocumentThumbnail.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include "library/HandwrittenPages.h"

namespace pavlune::DocumentThumbnail {

namespace {

QImage firstImage(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&buffer);
    return reader.read();
}

}  // namespace

std::optional<QImage> compose(const QByteArray& content, const std::optional<QByteArray>& handwrite, bool multiply,
                              std::int64_t rotation) {
    const QImage image = firstImage(content);
    if (image.isNull()) return std::nullopt;
    const std::int64_t w = image.width();
    const std::int64_t h = image.height();
    // The remainder keeps the sign: -90 is not a quarter turn here.
    const bool quarter = rotation % 180 == 90;
    const std::int64_t outWidth = quarter ? h : w;
    const std::int64_t outHeight = quarter ? w : h;
    if (!HandwrittenPages::bitmapFits(outWidth, outHeight)) return std::nullopt;

    QImage result(static_cast<int>(outWidth), static_cast<int>(outHeight), QImage::Format_ARGB32_Premultiplied);
    if (result.isNull()) return std::nullopt;
    QPainter painter(&result);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // Pixels with y up, turned like a page, then each image drawn upright over (0, 0, w, h).
    const QTransform device(1, 0, 0, -1, 0, static_cast<double>(outHeight));
    const std::int64_t turn = (rotation == 90 || rotation == 180 || rotation == 270) ? rotation : 0;
    const QTransform frame = HandwrittenPages::rotationTransform(static_cast<double>(w), static_cast<double>(h), turn) * device;
    const QTransform upright = QTransform(1, 0, 0, -1, 0, static_cast<double>(h)) * frame;
    const QRectF area(0, 0, static_cast<double>(w), static_cast<double>(h));

    painter.setWorldTransform(upright);
    painter.fillRect(area, Qt::white);
    painter.drawImage(area, image);
    if (handwrite) {
        const QImage overlay = firstImage(*handwrite);
        if (!overlay.isNull()) {
            painter.setCompositionMode(multiply ? QPainter::CompositionMode_Multiply
                                                : QPainter::CompositionMode_SourceOver);
            painter.drawImage(area, overlay);
        }
    }
    painter.end();
    return result;
}

}  // namespace pavlune::DocumentThumbnail
