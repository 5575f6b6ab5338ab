// The file cache: a server file's local copy, the downloads (one per destination, at most six at
// a time), and clearing everything.
#include <exception>
#include <utility>

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include "AtomicFile.h"

#include "api/APIError.h"
#include "async/CancellationError.h"
#include "library/DocumentLibrary.h"

namespace pavlune {

namespace fs = std::filesystem;

namespace {

void requireGeneration(std::int64_t current, std::int64_t generation) {
    if (current != generation) throw CancellationError();
}

}  // namespace

QCoro::Task<std::optional<fs::path>> DocumentLibrary::file(std::string path, ServerDocument document, bool required) {
    return cachedFile(state_, std::move(path), std::move(document), required);
}

QCoro::Task<std::optional<fs::path>> DocumentLibrary::cachedFile(std::shared_ptr<State> state, std::string path,
                                                                 ServerDocument document, bool required) {
    const fs::path destination = state->layout.serverFile(document.id(), document.version(), path);
    if (DocumentCacheLayout::holdsFile(destination)) co_return destination;

    const std::string key = destination.string();
    if (const auto it = state->inflight.find(key); it != state->inflight.end()) {
        // A joiner waits for the download's own outcome, whatever it asked for.
        const SharedTask<std::optional<fs::path>> joined = it->second.task;
        co_return co_await joined.wait();
    }

    Download started;
    started.serial = state->nextDownloadSerial++;
    started.task = SharedTask<std::optional<fs::path>>(download(state, std::move(document), std::move(path),
                                                                state->cacheGeneration, destination, required,
                                                                started.cancel));
    state->inflight.insert_or_assign(key, started);

    // The entry goes when the download has ended, unless clearCache or a later call replaced it.
    const auto forget = [&state, &key, serial = started.serial] {
        if (const auto it = state->inflight.find(key); it != state->inflight.end() && it->second.serial == serial)
            state->inflight.erase(it);
    };
    std::optional<fs::path> result;
    try {
        result = co_await started.task.wait();
    } catch (...) {
        forget();
        throw;
    }
    forget();
    co_return result;
}

QCoro::Task<std::optional<fs::path>> DocumentLibrary::download(std::shared_ptr<State> state, ServerDocument document,
                                                               std::string path, std::int64_t generation,
                                                               fs::path destination, bool required,
                                                               CancellationToken cancel) {
    // Without a token: a cancelled download still waits its turn, then fails at once.
    AsyncSemaphore::Permit slot = co_await state->downloadSlots.acquire();
    try {
        const std::optional<std::string> versionID = document.fileVersion(path);
        const std::string documentID = document.id();
        // The bytes stream into a temporary file beside the destination, so its folder comes
        // first; a cleared cache is not made again.
        auto step = [state, documentID, path, versionID, destination, generation,
                     cancel]() -> QCoro::Task<DownloadedFile> {
            requireGeneration(state->cacheGeneration, generation);
            DocumentCacheLayout::createPrivateFolders(destination.parent_path());
            co_return co_await state->api.downloadDocumentFile(documentID, path, versionID, destination, cancel);
        };
        DownloadedFile file = co_await state->retry.run(step, cancel);
        // The flush (up to the whole file) on the pool; the rename here.
        DownloadedFile* const syncing = &file;
        const auto sync = [syncing]() -> std::exception_ptr {
            try {
                syncing->sync();
                return nullptr;
            } catch (...) {
                return std::current_exception();
            }
        };
        QFuture<std::exception_ptr> flushing = QtConcurrent::run(sync);
        if (const std::exception_ptr failure = co_await flushing) std::rethrow_exception(failure);
        // No wait between this check and the rename: a download of a cleared cache writes nothing.
        requireGeneration(state->cacheGeneration, generation);
        file.place(DownloadedFile::FolderSync::byCaller);
        const auto syncFolder = [destination] { syncFolderOf(destination); };
        QFuture<void> folderSync = QtConcurrent::run(syncFolder);
        co_await folderSync;
        co_return destination;
    } catch (const APIError& error) {
        if (error.statusCode() == 404 && !required) co_return std::nullopt;
        throw;
    }
}

QCoro::Task<> DocumentLibrary::clearCache() {
    ++state_->cacheGeneration;
    state_->cancelDownloads();
    state_->properties.clear();
    std::vector<fs::path> doomed = state_->layout.detachAll();
    co_await removeOnPool(std::move(doomed));
}

void DocumentLibrary::State::cancelDownloads() {
    // Taken out first: a cancellation callback may resume a caller that looks at the map.
    std::map<std::string, Download> running = std::exchange(inflight, {});
    for (auto& [key, entry] : running) entry.cancel.cancel();
}

bool DocumentLibrary::State::downloadsInto(const fs::path& folder) const {
    const std::string prefix = folder.string() + "/";
    const auto it = inflight.lower_bound(prefix);
    return it != inflight.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace pavlune
