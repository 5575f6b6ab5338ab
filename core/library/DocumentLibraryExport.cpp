// The PDF export: the document read afresh, every file its pages need fetched at once, the PDF
// written on the thread pool into a hidden ".part" file beside the destination and renamed over
// it only when complete.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <coroutine>
#include <exception>
#include <memory>
#include <set>
#include <utility>

#include <QCoro/QCoroFuture>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include "AtomicFile.h"
#include "api/APIError.h"
#include "Error.h"
#include "UniqueFd.h"
#include "async/CancellationError.h"
#include "async/ResumeLater.h"
#include "async/TaskGroup.h"
#include "library/DocumentLibrary.h"
#include "library/ExportInWorker.h"
#include "library/HandwrittenPages.h"

namespace pavlune {

namespace fs = std::filesystem;

namespace {

struct YieldToEventLoop {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> coroutine) const { resumeLater(coroutine); }
    void await_resume() const noexcept {}
};

// ".<name>.<UUID>.part" beside the destination: hidden, and unique to the call.
fs::path partFile(const fs::path& destination) {
    const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
    return folder / ("." + destination.filename().string() + "." +
                     QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString() + ".part");
}

}  // namespace

QCoro::Task<std::map<std::string, fs::path>> DocumentLibrary::fetchAll(std::shared_ptr<State> state,
                                                                        ServerDocument document,
                                                                        std::vector<std::pair<std::string, bool>> paths) {
    std::map<std::string, fs::path> files;
    TaskGroup group;
    std::size_t started = 0;
    for (const auto& entry : paths) {
        // Each start runs until its download waits; a few at a time, so a long document does not
        // hold the event loop while all of them start.
        if (started++ % 4 == 3) co_await YieldToEventLoop{};
        // The group's first failure cancels the others' fetches.
        group.spawn([&state, &document, &files, path = entry.first, required = entry.second](const CancellationToken& cancel)
                        -> QCoro::Task<> {
            const std::string wanted = path;
            if (const auto file = co_await cachedFile(state, wanted, document, required, cancel)) files[wanted] = *file;
        });
    }
    co_await group.wait();
    co_return files;
}

namespace {

using DecodedStrokes = std::map<std::string, std::shared_ptr<const HandwriteFile>>;

// Every fetched stroke file decoded, on the pool; one that does not decode maps to null, so its
// page falls back to the raster handwriting. A local copy that went away fails the export.
struct Decoded {
    DecodedStrokes strokes;
    std::exception_ptr error;
};

Decoded decodeStrokes(const std::map<std::string, fs::path>& files, const std::set<std::string>& paths) {
    Decoded result;
    try {
        for (const std::string& path : paths) {
            const auto file = files.find(path);
            if (file == files.end()) continue;  // the service has none
            std::error_code ec;
            if (!fs::exists(file->second, ec)) throw APIError::invalidResponse("missing " + path);
            std::optional<HandwriteFile> decoded = HandwriteFile::load(file->second);
            result.strokes[path] = decoded ? std::make_shared<const HandwriteFile>(std::move(*decoded)) : nullptr;
        }
    } catch (...) {
        result.error = std::current_exception();
    }
    return result;
}

}  // namespace

QCoro::Task<ServerDocument> DocumentLibrary::exportPDF(DocumentSummary summary, fs::path destination) {
    const std::shared_ptr<State> state = state_;
    // Read before anything is fetched: a clearCache at any point after this fails the export.
    const std::int64_t generation = state->cacheGeneration;
    // Arguments of an awaited call are named first: g++ 12 destroys some temporaries there twice.
    const CancellationToken uncancelled;
    std::optional<Pin> pin;
    const ServerDocument document = co_await loadDocument(state, std::move(summary), true, uncancelled, &pin);
    state->requireGeneration(generation);

    // Each distinct path once; a path that is content and strokes alike is fetched as content.
    std::set<std::string> contents;
    std::set<std::string> strokes;
    for (const ServerPage& page : document.pages()) {
        if (!page.contentPath.empty()) contents.insert(page.contentPath);
        if (!page.handwritePath.empty()) strokes.insert(page.handwritePath);
    }
    std::vector<std::pair<std::string, bool>> first;
    for (const std::string& path : contents) first.emplace_back(path, true);
    for (const std::string& path : strokes)
        if (!contents.count(path)) first.emplace_back(path, false);
    std::map<std::string, fs::path> files = co_await fetchAll(state, document, std::move(first));

    const auto decode = [files, strokes] { return decodeStrokes(files, strokes); };
    QFuture<Decoded> decoding = QtConcurrent::run(decode);
    Decoded decoded = co_await decoding;
    // A clearCache meanwhile took the files: cancelled, not missing.
    state->requireGeneration(generation);
    if (decoded.error) std::rethrow_exception(decoded.error);
    auto decodedStrokes = std::make_shared<const DecodedStrokes>(std::move(decoded.strokes));

    // The raster handwriting only of pages whose stroke file is not usable.
    std::set<std::string> rasters;
    for (const ServerPage& page : document.pages()) {
        if (page.handwriteRasterPath.empty()) continue;
        const auto it = decodedStrokes->find(page.handwritePath);
        if (page.handwritePath.empty() || it == decodedStrokes->end() || !it->second)
            rasters.insert(page.handwriteRasterPath);
    }
    std::vector<std::pair<std::string, bool>> second;
    for (const std::string& path : rasters) second.emplace_back(path, false);
    const std::map<std::string, fs::path> rasterFiles = co_await fetchAll(state, document, std::move(second));
    for (const auto& [path, file] : rasterFiles) files[path] = file;

    const fs::path temporary = partFile(destination);
    // Removed by a program that ends at once in the middle of the write.
    TemporaryFiles::Listing partListing(temporary);
    // The stroke files were decoded above only to choose the rasters; the worker that writes the
    // export reads them itself, with the content PDFs, under its limits.
    std::exception_ptr failure;
    try {
        auto writing = HandwrittenPages::writeInWorker(document, files, temporary);
        co_await writing;
    } catch (...) {
        failure = std::current_exception();
    }
    // clearCache removed the files the writer was reading: whatever it wrote, or however it
    // failed, the export was cancelled.
    if (state->cacheGeneration != generation) failure = std::make_exception_ptr(CancellationError());
    if (!failure && ::rename(temporary.c_str(), destination.c_str()) != 0)
        failure = std::make_exception_ptr(SystemError(errno, "rename to " + destination.string()));
    if (failure) {
        // Up to a whole PDF: removed on the pool.
        const auto remove = [temporary] {
            std::error_code ignored;
            fs::remove(temporary, ignored);
        };
        QFuture<void> removing = QtConcurrent::run(remove);
        co_await removing;
        std::rethrow_exception(failure);
    }
    const auto syncFolder = [destination] { syncFolderOf(destination); };
    QFuture<void> folderSync = QtConcurrent::run(syncFolder);
    co_await folderSync;

    state->log.write("app.log",
                     "Document exported docID=" + document.id() + " pages=" + std::to_string(document.pages().size()));
    co_return ServerDocument(document);
}

}  // namespace pavlune
