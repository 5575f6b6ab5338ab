#include "library/ContentPageRender.h"

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "library/HandwrittenPDFWriter.h"
#include "pdf/PdfRenderer.h"
#include "pdf/PdfWorker.h"

namespace pavlune::HandwrittenPDFWriter {

namespace {

// The worker keeps the last content PDF open: the pages of one document are usually drawn one
// after another. A file changed in place (other inode, size or time) is opened again.
struct OpenDocument {
    std::filesystem::path path;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    std::unique_ptr<pdf::PdfRenderer> renderer;
};

const pdf::PdfRenderer* openCached(const std::filesystem::path& file) {
    static std::mutex mutex;
    static OpenDocument cached;
    std::lock_guard lock(mutex);
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return nullptr;
    if (cached.renderer && cached.path == file && cached.inode == st.st_ino && cached.size == st.st_size &&
        cached.modified.tv_sec == st.st_mtim.tv_sec && cached.modified.tv_nsec == st.st_mtim.tv_nsec) {
        return cached.renderer.get();
    }
    cached.renderer.reset();
    cached.renderer = pdf::PdfRenderer::open(file);
    cached.path = file;
    cached.inode = st.st_ino;
    cached.size = st.st_size;
    cached.modified = st.st_mtim;
    return cached.renderer.get();
}

int quarterTurns(std::int64_t rotation) {
    switch (rotation) {
    case 90: return 1;
    case 180: return 2;
    case 270: return 3;
    default: return 0;
    }
}

}  // namespace

Json ContentRequest::toJson() const {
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

std::optional<RenderedContent> renderContentPage(const ContentRequest& request) {
    const pdf::PdfRenderer* renderer = openCached(request.file);
    if (renderer == nullptr) throw ContentError{ContentFailure::unreadable};
    if (request.location < 0 || request.location >= renderer->pageCount()) throw ContentError{ContentFailure::pageMissing};
    const int index = static_cast<int>(request.location);

    const QRectF fitted = request.turned.mapRect(aspectFit(renderer->pagePointSize(index), request.target));
    const QPoint topLeft(static_cast<int>(std::lround(fitted.left())), static_cast<int>(std::lround(fitted.top())));
    const QPoint bottomRight(static_cast<int>(std::lround(fitted.right())),
                             static_cast<int>(std::lround(fitted.bottom())));
    const QSize size(bottomRight.x() - topLeft.x(), bottomRight.y() - topLeft.y());
    if (size.width() < 1 || size.height() < 1) return std::nullopt;  // nothing a pixel wide to show
    if (!bitmapFits(size.width(), size.height())) throw ContentError{ContentFailure::unreadable};

    QImage image = renderer->render(index, size, quarterTurns(request.rotation));
    if (image.isNull()) throw ContentError{ContentFailure::unreadable};
    return RenderedContent{topLeft, std::move(image)};
}

std::optional<RenderedContent> renderContentPageInWorker(const ContentRequest& request) {
    const pdf::PdfWorker::Reply reply = pdf::PdfWorker::shared().call(request.toJson());
    const Json& header = reply.header;
    if (const auto error = header.find("error"); error != header.end()) {
        throw ContentError{error->get<std::string>() == "pageMissing" ? ContentFailure::pageMissing
                                                                       : ContentFailure::unreadable};
    }
    if (!header.value("image", false)) return std::nullopt;
    const int width = json::toInteger<int>(header.at("width"), "width");
    const int height = json::toInteger<int>(header.at("height"), "height");
    if (width < 1 || height < 1 || !bitmapFits(width, height) ||
        reply.image.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
        throw ContentError{ContentFailure::unreadable};
    }
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull()) throw ContentError{ContentFailure::unreadable};
    for (int y = 0; y < height; ++y) {
        std::memcpy(image.scanLine(y), reply.image.data() + static_cast<std::size_t>(y) * width * 4,
                    static_cast<std::size_t>(width) * 4);
    }
    return RenderedContent{QPoint(json::toInteger<int>(header.at("x"), "x"), json::toInteger<int>(header.at("y"), "y")),
                           std::move(image)};
}

}  // namespace pavlune::HandwrittenPDFWriter
