/*
 * Sends a page render to the shared PDF worker as JSON and turns the reply into a QImage. toJson
 * and fromJson are the two ends of one format, so a key or an array order changed in one must
 * change in the other. The reply's header is judged first, then its byte count, and only then are
 * pixels copied.
 */
#include "library/ContentPageRender.h"

#include <cstring>

#include "library/HandwrittenPDFWriter.h"
#include "pdf/PdfWorker.h"

namespace pavlune::HandwrittenPDFWriter {

Json ContentRequest::toJson() const {
    // Only the affine part of the transform travels; fromJson's six-argument QTransform has no
    // perspective part.
    return Json{{"op", "render"},
                {"pdf", file.string()},
                {"location", location},
                {"rotation", rotation},
                {"target", {target.x(), target.y(), target.width(), target.height()}},
                {"turned", {turned.m11(), turned.m12(), turned.m21(), turned.m22(), turned.dx(), turned.dy()}}};
}

ContentRequest ContentRequest::fromJson(const Json& request) {
    ContentRequest r;
    r.file = request.at("pdf").get<std::string>();
    r.location = json::toInteger<std::int64_t>(request.at("location"), "location");
    r.rotation = json::toInteger<std::int64_t>(request.at("rotation"), "rotation");
    const Json& t = request.at("target");
    r.target = QRectF(t.at(0).get<double>(), t.at(1).get<double>(), t.at(2).get<double>(), t.at(3).get<double>());
    const Json& m = request.at("turned");
    r.turned = QTransform(m.at(0).get<double>(), m.at(1).get<double>(), m.at(2).get<double>(), m.at(3).get<double>(),
                          m.at(4).get<double>(), m.at(5).get<double>());
    return r;
}

std::optional<RenderedContent> renderContentPageInWorker(const ContentRequest& request) {
    const pdf::PdfWorker::Reply reply = pdf::PdfWorker::shared().call(request.toJson());
    const Json& header = reply.header;
    if (const auto error = header.find("error"); error != header.end()) {
        throw ContentError{error->get<std::string>() == "pageMissing" ? ContentFailure::pageMissing
                                                                       : ContentFailure::unreadable};
    }
    // A header without "image" counts as false: an empty result, not a failure.
    if (!header.value("image", false)) return std::nullopt;
    const int width = json::toInteger<int>(header.at("width"), "width");
    const int height = json::toInteger<int>(header.at("height"), "height");
    // Both sides are known to be positive before the casts, which would make a negative one huge.
    // A 200 by 100 image must bring exactly 80000 bytes, so the copy below stays inside the reply.
    if (width < 1 || height < 1 || !bitmapFits(width, height) ||
        reply.image.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
        throw ContentError{ContentFailure::unreadable};
    }
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull()) throw ContentError{ContentFailure::unreadable};
    // The source rows are packed: with width 200, row 3 starts at byte 2400.
    for (int y = 0; y < height; ++y) {
        std::memcpy(image.scanLine(y), reply.image.data() + static_cast<std::size_t>(y) * width * 4,
                    static_cast<std::size_t>(width) * 4);
    }
    return RenderedContent{QPoint(json::toInteger<int>(header.at("x"), "x"), json::toInteger<int>(header.at("y"), "y")),
                           std::move(image)};
}

}  // namespace pavlune::HandwrittenPDFWriter
