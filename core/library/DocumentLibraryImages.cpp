// Page previews, full page renders and document thumbnails: the page's files fetched through the
// file cache, every file read, the drawing and every image decode and encode on the thread pool
// (this library's executor is the UI thread).
#include <fcntl.h>

#include <exception>
#include <functional>
#include <utility>

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include "AtomicFile.h"
#include "FileRead.h"
#include "UniqueFd.h"
#include "async/CancellationError.h"
#include "async/RunOnPool.h"
#include "async/TaskGroup.h"
#include "library/DocumentLibrary.h"
#include "library/DocumentThumbnail.h"
#include "library/HandwrittenPages.h"
#include "pdfclient/PdfWorkerQueue.h"

namespace pavlune {

namespace fs = std::filesystem;

namespace {

// Thumbnails are small; anything larger is not one.
constexpr std::size_t maxThumbnailBytes = 64ULL * 1024 * 1024;

QByteArray readThumbnail(const fs::path& file) {
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw SystemError(errno, "open " + file.string());
    const std::string bytes = readAll(fd.get(), maxThumbnailBytes, file.string());
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Decoding a stroke file can take a while (up to 16 MiB of JSON): on the pool.
QCoro::Task<bool> usableStrokeFile(ServerPage page, std::map<std::string, fs::path> files) {
    const auto decode = [page, files] {
        return HandwrittenPages::hasUsableStrokeFile(page, HandwrittenPages::sourceOver(files));
    };
    QFuture<bool> decoding = QtConcurrent::run(decode);
    const bool usable = co_await decoding;
    co_return usable;
}

// The worker's answer, or its failure.
struct ContentDrawn {
    std::optional<PdfWorkerClient::RenderedContent> rendered;
    std::exception_ptr error;
};

}  // namespace

QCoro::Task<std::optional<QImage>> DocumentLibrary::preview(std::shared_ptr<State> state, ServerDocument document,
                                                            ServerPage page) {
    if (page.contentThumbnailPath.empty()) co_return std::nullopt;
    const Pin pin(state, document.id(), document.version());
    std::optional<fs::path> content;
    std::optional<fs::path> handwrite;
    std::exception_ptr handwriteError;
    {
        // Both downloads at once. A failure of the handwriting thumbnail counts only when the
        // content thumbnail gave a file, so it does not cut the content's fetch short.
        TaskGroup group;
        group.spawn([&](const CancellationToken&) -> QCoro::Task<> {
            content = co_await cachedFile(state, page.contentThumbnailPath, document, true);
        });
        if (!page.handwriteThumbnailPath.empty()) {
            group.spawn([&](const CancellationToken&) -> QCoro::Task<> {
                try {
                    handwrite = co_await cachedFile(state, page.handwriteThumbnailPath, document, false);
                } catch (...) {
                    handwriteError = std::current_exception();
                }
            });
        }
        co_await group.wait();
    }
    if (!content) co_return std::nullopt;
    if (handwriteError) std::rethrow_exception(handwriteError);

    const bool multiply = page.multiplyBlend();
    const std::int64_t rotation = page.normalizedRotation();
    // Read and composed on the pool (a thumbnail file may be up to 64 MiB). Named before it is
    // awaited: g++ 12 destroys some temporaries of an awaited call twice.
    std::optional<QImage> composed;
    std::function<void()> compose = [&composed, contentFile = *content, handwrite, multiply, rotation] {
        std::optional<QByteArray> handwriteBytes;
        if (handwrite) {
            try {
                handwriteBytes = readThumbnail(*handwrite);
            } catch (const std::exception&) {
                // Unreadable handwriting only means a preview without it.
            }
        }
        const QByteArray contentBytes = readThumbnail(contentFile);
        composed = DocumentThumbnail::compose(contentBytes, handwriteBytes, multiply, rotation);
    };
    co_await runOnPool(std::move(compose));
    co_return composed;
}

QCoro::Task<std::optional<QImage>> DocumentLibrary::pagePreview(ServerDocument document, ServerPage page) {
    const std::shared_ptr<State> state = state_;
    std::optional<QImage> image = co_await preview(state, std::move(document), std::move(page));
    co_return image;
}

QCoro::Task<std::optional<QImage>> DocumentLibrary::renderPage(ServerDocument document, ServerPage page,
                                                               std::int64_t pixelWidth, CancellationToken cancel) {
    const std::shared_ptr<State> state = state_;
    const Pin pin(state, document.id(), document.version());
    // One after the other: whether the raster is needed depends on the stroke file.
    std::map<std::string, fs::path> files;
    if (!page.contentPath.empty()) {
        const std::string path = page.contentPath;
        if (const auto file = co_await cachedFile(state, path, document, true)) files[path] = *file;
    }
    if (!page.handwritePath.empty()) {
        const std::string path = page.handwritePath;
        if (const auto file = co_await cachedFile(state, path, document, false)) files[path] = *file;
    }
    if (!page.handwriteRasterPath.empty() && !co_await usableStrokeFile(page, files)) {
        const std::string path = page.handwriteRasterPath;
        if (const auto file = co_await cachedFile(state, path, document, false)) files[path] = *file;
    }

    // The content PDF is drawn by the worker, asked from here so that no pool thread waits on it;
    // its failure is handed to the drawing, which words it as its own. Worked out on the pool;
    // named before it is awaited, as below.
    std::optional<PdfWorkerProtocol::RenderRequest> request;
    std::function<void()> ask = [&request, page, pixelWidth, files] {
        request = HandwrittenPages::contentRequest(page, pixelWidth, HandwrittenPages::sourceOver(files));
    };
    co_await runOnPool(std::move(ask));
    auto content = std::make_shared<ContentDrawn>();
    if (request) {
        try {
            auto rendering = PdfWorkerQueue::shared().renderContentPage(*request, cancel);
            content->rendered = co_await rendering;
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            content->error = std::current_exception();
        }
    }
    // A page that left the view while the worker drew it is not drawn further: its pixels would
    // only take the place of a page in view among the kept renders.
    cancel.throwIfCancelled();

    std::optional<QImage> image;
    std::function<void()> draw = [&image, page, pixelWidth, files, content] {
        HandwrittenPages::Source source = HandwrittenPages::sourceOver(files);
        // Asked once: the pixels are handed over, not copied.
        source.content = [content](const PdfWorkerProtocol::RenderRequest&) {
            if (content->error) std::rethrow_exception(content->error);
            return std::move(content->rendered);
        };
        image = HandwrittenPages::renderPage(page, pixelWidth, source);
    };
    co_await runOnPool(std::move(draw));
    co_return image;
}

QCoro::Task<std::optional<QImage>> DocumentLibrary::thumbnail(DocumentSummary summary) {
    const std::shared_ptr<State> state = state_;
    const std::int64_t generation = state->cacheGeneration;
    const CancellationToken uncancelled;
    const ServerDocument document = co_await loadDocument(state, std::move(summary), false, uncancelled);
    if (document.pages().empty() || document.pages().front().contentThumbnailPath.empty()) co_return std::nullopt;
    const fs::path cacheFile = state->layout.thumbnailFile(document.id(), document.version());

    // Read and decoded on the pool; a file that is missing or holds no image is composed again
    // and replaced.
    const auto readCached = [cacheFile] {
        try {
            return QImage::fromData(readThumbnail(cacheFile));
        } catch (const std::exception&) {
            return QImage();
        }
    };
    QFuture<QImage> reading = QtConcurrent::run(readCached);
    const QImage cached = co_await reading;
    if (!cached.isNull()) co_return cached;

    const ServerPage first = document.pages().front();
    const ServerDocument shown = document;
    std::optional<QImage> image = co_await preview(state, shown, first);
    if (!image) co_return std::nullopt;

    // Encoded on the pool; a clearCache while it composed or encoded keeps it out of the cache.
    const QImage composed = *image;
    const auto encode = [composed] {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        if (!buffer.open(QIODevice::WriteOnly) || !composed.save(&buffer, "PNG")) bytes.clear();
        return bytes;
    };
    QFuture<QByteArray> encoding = QtConcurrent::run(encode);
    const QByteArray png = co_await encoding;
    if (state->cacheGeneration == generation && !png.isEmpty()) {
        try {
            // The folder here, so a clearCache that follows is never undone by the worker.
            DocumentCacheLayout::createPrivateFolders(cacheFile.parent_path());
            // Atomically: a crash in the middle leaves the old file or none, never half a PNG.
            const auto write = [cacheFile, png] {
                try {
                    writeFileAtomically(cacheFile, std::string_view(png.constData(), static_cast<std::size_t>(png.size())),
                                        0600);
                } catch (const std::exception&) {
                    // As below.
                }
            };
            QFuture<void> writing = QtConcurrent::run(write);
            co_await writing;
        } catch (const std::exception&) {
            // The cache is only a shortcut: the thumbnail is still returned.
        }
    }
    co_return image;
}

}  // namespace pavlune
