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

QCoro::Task<std::optional<fs::path>> DocumentLibrary::file(std::string path, ServerDocument document, bool required) {
    return cachedFile(state_, std::move(path), std::move(document), required);
}

QCoro::Task<std::optional<fs::path>> DocumentLibrary::cachedFile(std::shared_ptr<State> state, std::string path,
                                                                 ServerDocument document, bool required,
                                                                 CancellationToken cancel) {
    const fs::path destination = state->layout.serverFile(document.id(), document.version(), path);
    if (DocumentCacheLayout::holdsFile(destination)) co_return destination;
    cancel.throwIfCancelled();

    // A joiner waits for the download's own outcome, whatever it asked for.
    const std::string key = destination.string();
    auto it = state->inflight.find(key);
    if (it == state->inflight.end()) {
        Download started;
        started.serial = state->nextDownloadSerial++;
        started.task = SharedTask<std::optional<fs::path>>(download(state, std::move(document), std::move(path),
                                                                    state->cacheGeneration, destination, required,
                                                                    started.cancel));
        it = state->inflight.insert_or_assign(key, std::move(started)).first;
    }
    const std::uint64_t serial = it->second.serial;
    const SharedTask<std::optional<fs::path>> task = it->second.task;
    ++it->second.waiters;

    // The entry goes when the download has ended, or with its last waiter, which then cancels
    // it; unless clearCache or a later call replaced it.
    const auto leave = [&state, &key, serial, &task](bool gaveUp) {
        const auto found = state->inflight.find(key);
        if (found == state->inflight.end() || found->second.serial != serial) return;
        const bool abandoned = gaveUp && --found->second.waiters == 0 && !task.isDone();
        if (!abandoned && !task.isDone()) return;
        // Out of the map first: a cancellation callback may resume a caller that looks at it.
        CancellationToken stop = found->second.cancel;
        state->inflight.erase(found);
        if (abandoned) stop.cancel();
    };
    std::optional<fs::path> result;
    try {
        result = co_await task.wait(cancel);
    } catch (...) {
        leave(!task.isDone());
        throw;
    }
    leave(false);
    co_return result;
}

QCoro::Task<std::optional<fs::path>> DocumentLibrary::download(std::shared_ptr<State> state, ServerDocument document,
                                                               std::string path, std::int64_t generation,
                                                               fs::path destination, bool required,
                                                               CancellationToken cancel) {
    // A download cancelled while it waits for its turn never starts.
    AsyncSemaphore::Permit slot = co_await state->downloadSlots.acquire(cancel);
    try {
        const std::optional<std::string> versionID = document.fileVersion(path);
        const std::string documentID = document.id();
        // The bytes stream into a temporary file beside the destination, so its folder comes
        // first; a cleared cache is not made again.
        auto step = [state, documentID, path, versionID, destination, generation,
                     cancel]() -> QCoro::Task<DownloadedFile> {
            state->requireGeneration(generation);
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
        state->requireGeneration(generation);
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
