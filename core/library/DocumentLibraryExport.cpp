// The PDF export: the document read afresh, every file its pages need fetched at once, the PDF
// written on the thread pool into a hidden ".part" file beside the destination and renamed over
// it only when complete.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <set>
#include <utility>

#include <QCoro/QCoroFuture>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include "AtomicFile.h"
#include "Error.h"
#include "UniqueFd.h"
#include "async/CancellationError.h"
#include "async/TaskGroup.h"
#include "library/DocumentLibrary.h"
#include "library/HandwrittenPDFWriter.h"

namespace pavlune {

namespace fs = std::filesystem;

namespace {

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
    for (const auto& entry : paths) {
        group.spawn([&state, &document, &files, path = entry.first, required = entry.second](const CancellationToken&)
                        -> QCoro::Task<> {
            const std::string wanted = path;
            if (const auto file = co_await cachedFile(state, wanted, document, required)) files[wanted] = *file;
        });
    }
    co_await group.wait();
    co_return files;
}

QCoro::Task<ServerDocument> DocumentLibrary::exportPDF(DocumentSummary summary, fs::path destination) {
    const std::shared_ptr<State> state = state_;
    // Arguments of an awaited call are named first: g++ 12 destroys some temporaries there twice.
    const CancellationToken uncancelled;
    const ServerDocument document = co_await loadDocument(state, std::move(summary), true, uncancelled);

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

    // The raster handwriting only of pages whose stroke file is not usable.
    std::set<std::string> rasters;
    {
        const HandwrittenPDFWriter::Source source = HandwrittenPDFWriter::sourceOver(files);
        for (const ServerPage& page : document.pages())
            if (!page.handwriteRasterPath.empty() && !HandwrittenPDFWriter::hasUsableStrokeFile(page, source))
                rasters.insert(page.handwriteRasterPath);
    }
    std::vector<std::pair<std::string, bool>> second;
    for (const std::string& path : rasters) second.emplace_back(path, false);
    const std::map<std::string, fs::path> rasterFiles = co_await fetchAll(state, document, std::move(second));
    for (const auto& [path, file] : rasterFiles) files[path] = file;

    const fs::path temporary = partFile(destination);
    const std::int64_t generation = state->cacheGeneration;
    const auto writePDF = [document, files, temporary]() -> std::exception_ptr {
        try {
            HandwrittenPDFWriter::write(document, HandwrittenPDFWriter::sourceOver(files), temporary);
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    };
    QFuture<std::exception_ptr> writing = QtConcurrent::run(writePDF);
    std::exception_ptr failure = co_await writing;
    // clearCache removed the files the writer was reading: whatever it wrote, or however it
    // failed, the export was cancelled.
    if (state->cacheGeneration != generation) failure = std::make_exception_ptr(CancellationError());
    if (!failure && ::rename(temporary.c_str(), destination.c_str()) != 0)
        failure = std::make_exception_ptr(SystemError(errno, "rename to " + destination.string()));
    if (failure) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        std::rethrow_exception(failure);
    }
    syncFolderOf(destination);

    state->log.write("app.log",
                     "Document exported docID=" + document.id() + " pages=" + std::to_string(document.pages().size()));
    co_return ServerDocument(document);
}

}  // namespace pavlune
