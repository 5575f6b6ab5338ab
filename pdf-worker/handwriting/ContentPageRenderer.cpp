// A content page drawn where its PDF is opened: in the PDF worker.

#include <sys/stat.h>

#include <cmath>
#include <memory>
#include <mutex>

#include "handwriting/ContentPageRenderer.h"
#include "library/HandwrittenPages.h"
#include "pdf/PdfRenderer.h"

namespace pavlune::worker {

using PdfWorkerProtocol::FailureKind;
using PdfWorkerProtocol::RenderRequest;

namespace {

// The worker keeps the last content PDF open (on its own copy of the descriptor): the pages of one
// document are usually drawn one after another. The same file changed in place (other size or
// time) is opened again.
struct OpenDocument {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    std::unique_ptr<pdf::PdfRenderer> renderer;
};

const pdf::PdfRenderer* openCached(int fd) {
    static std::mutex mutex;
    static OpenDocument cached;
    std::lock_guard lock(mutex);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return nullptr;
    if (cached.renderer && cached.device == st.st_dev && cached.inode == st.st_ino && cached.size == st.st_size &&
        cached.modified.tv_sec == st.st_mtim.tv_sec && cached.modified.tv_nsec == st.st_mtim.tv_nsec) {
        return cached.renderer.get();
    }
    cached.renderer.reset();
    cached.renderer = pdf::PdfRenderer::open(fd);
    cached.device = st.st_dev;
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

std::optional<RenderedContent> renderContentPage(const RenderRequest& request, int pdf) {
    const pdf::PdfRenderer* renderer = openCached(pdf);
    if (renderer == nullptr) throw ContentError{FailureKind::unreadable};
    if (request.location < 0 || request.location >= renderer->pageCount()) throw ContentError{FailureKind::pageMissing};
    const int index = static_cast<int>(request.location);

    const auto& [x, y, w, h] = request.target;
    const auto& m = request.turned;
    const QTransform turned(m[0], m[1], m[2], m[3], m[4], m[5]);
    const QRectF fitted = turned.mapRect(HandwrittenPages::aspectFit(renderer->pagePointSize(index), QRectF(x, y, w, h)));
    const QPoint topLeft(static_cast<int>(std::lround(fitted.left())), static_cast<int>(std::lround(fitted.top())));
    const QPoint bottomRight(static_cast<int>(std::lround(fitted.right())),
                             static_cast<int>(std::lround(fitted.bottom())));
    const QSize size(bottomRight.x() - topLeft.x(), bottomRight.y() - topLeft.y());
    if (size.width() < 1 || size.height() < 1) return std::nullopt;  // nothing a pixel wide to show
    if (!HandwrittenPages::bitmapFits(size.width(), size.height())) throw ContentError{FailureKind::unreadable};

    QImage image = renderer->render(index, size, quarterTurns(request.rotation));
    if (image.isNull()) throw ContentError{FailureKind::unreadable};
    return RenderedContent{topLeft, std::move(image)};
}

}  // namespace pavlune::worker
