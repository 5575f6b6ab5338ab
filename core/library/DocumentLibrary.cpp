// The library's state, the documents list, one document with its two caches, and the favourites.
#include "library/DocumentLibrary.h"

#include <fcntl.h>

#include <utility>

#include "settings/ApplicationFolders.h"
#include "AtomicFile.h"
#include "FileRead.h"
#include "UniqueFd.h"
#include "async/CancellationError.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace pavlune {

namespace fs = std::filesystem;

namespace {

// A cached property JSON larger than any answer the transport takes is not ours.
constexpr std::size_t maxPropertyFileBytes = 64ULL * 1024 * 1024;

ThrottleRetry makeRetry(DocumentLibrary::Seams& seams) {
    ThrottleRetry retry;
    retry.policy = DocumentLibrary::throttlePolicy;
    if (seams.sleep) retry.sleep = std::move(seams.sleep);
    if (seams.jitter) retry.jitter = std::move(seams.jitter);
    return retry;
}

}  // namespace

DocumentLibrary::State::State(APIClient& api, fs::path root, DiagnosticLog& log, Seams seams)
    : api(api),
      layout(std::move(root)),
      log(log),
      retry(makeRetry(seams)),
      now(seams.now ? std::move(seams.now) : Clock(&std::chrono::system_clock::now)) {}

DocumentLibrary::DocumentLibrary(APIClient& api, fs::path root, DiagnosticLog& log)
    : DocumentLibrary(api, std::move(root), log, Seams{}) {}

DocumentLibrary::DocumentLibrary(APIClient& api, fs::path root, DiagnosticLog& log, Seams seams)
    : state_(std::make_shared<State>(api, std::move(root), log, std::move(seams))) {}

DocumentLibrary::~DocumentLibrary() {
    // Calls still running keep the state; nothing they fetch from now on is stored.
    ++state_->cacheGeneration;
    state_->cancelDownloads();
}

fs::path DocumentLibrary::defaultRoot() { return ApplicationFolders::cache() / "Documents"; }

QCoro::Task<> DocumentLibrary::writeProperty(std::shared_ptr<State> state, ServerDocument document) {
    fs::path file;
    try {
        file = state->layout.propertyFile(document.id(), document.version());
        // The folder here, so a clearCache that follows is never undone by the worker.
        DocumentCacheLayout::createPrivateFolders(file.parent_path());
    } catch (const std::exception&) {
        co_return;  // the cache is only a shortcut: the document is still returned
    }
    const std::string bytes = document.rawJSON();
    const auto write = [file, bytes] {
        try {
            writeFileAtomically(file, bytes, 0600);
        } catch (const std::exception&) {
            // As above.
        }
    };
    QFuture<void> writing = QtConcurrent::run(write);
    co_await writing;
}

QCoro::Task<> DocumentLibrary::removeOnPool(std::vector<fs::path> trees) {
    if (trees.empty()) co_return;
    const auto remove = [trees] { DocumentCacheLayout::removeTrees(trees); };
    QFuture<void> removing = QtConcurrent::run(remove);
    co_await removing;
}

void DocumentLibrary::State::requireGeneration(std::int64_t generation) const {
    if (cacheGeneration != generation) throw CancellationError();
}

bool DocumentLibrary::State::busy(const fs::path& folder) const {
    return pins.count(folder.string()) > 0 || downloadsInto(folder);
}

DocumentLibrary::Pin::Pin(std::shared_ptr<State> state, std::string id, std::int64_t version)
    : state_(std::move(state)),
      id_(std::move(id)),
      version_(version),
      folder_(state_->layout.versionFolder(id_, version_).string()) {
    ++state_->pins[folder_];
}

DocumentLibrary::Pin::Pin(Pin&& other) noexcept
    : state_(std::move(other.state_)), id_(std::move(other.id_)), version_(other.version_), folder_(std::move(other.folder_)) {}

DocumentLibrary::Pin::~Pin() {
    if (!state_) return;
    const auto it = state_->pins.find(folder_);
    if (it == state_->pins.end() || --it->second > 0) return;
    state_->pins.erase(it);
    // Pruning skipped it only if a newer version was read meanwhile; after clearCache nothing
    // is remembered and the folder is gone already.
    const auto known = state_->properties.find(id_);
    if (known == state_->properties.end() || known->second.version() == version_) return;
    if (state_->downloadsInto(folder_)) return;  // pruned by the next read of the document
    if (auto detached = DocumentCacheLayout::detach(folder_)) {
        // Not awaited: the tree is already out of the way, and nobody waits on a release.
        removeOnPool({std::move(*detached)});
    }
}

std::optional<ServerDocument> DocumentLibrary::State::cachedDocument(const std::string& id,
                                                                    std::int64_t version) const {
    try {
        const fs::path file = layout.propertyFile(id, version);
        const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) return std::nullopt;
        const std::string bytes =
            readAll(fd.get(), maxPropertyFileBytes, std::string(DocumentCacheLayout::propertyFileName));
        ServerDocument document = ServerDocument::parse(bytes, id);
        if (document.version() != version) return std::nullopt;
        return document;
    } catch (const std::exception&) {
        // Unreadable, damaged or foreign: fetched instead.
        return std::nullopt;
    }
}

QCoro::Task<std::vector<DocumentSummary>> DocumentLibrary::list(CancellationToken cancel) {
    const std::shared_ptr<State> state = state_;
    auto step = [state, cancel]() -> QCoro::Task<std::vector<DocumentSummary>> {
        co_return co_await state->api.documentList(cancel);
    };
    co_return co_await state->retry.run(step, cancel);
}

QCoro::Task<FavoriteTree> DocumentLibrary::favorites(CancellationToken cancel) {
    const std::shared_ptr<State> state = state_;
    auto step = [state, cancel]() -> QCoro::Task<FavoriteTree> { co_return co_await state->api.favorites(cancel); };
    co_return co_await state->retry.run(step, cancel);
}

QCoro::Task<ServerDocument> DocumentLibrary::document(DocumentSummary summary, bool fresh, CancellationToken cancel) {
    return loadDocument(state_, std::move(summary), fresh, std::move(cancel));
}

QCoro::Task<ServerDocument> DocumentLibrary::loadDocument(std::shared_ptr<State> state, DocumentSummary summary,
                                                          bool fresh, CancellationToken cancel, std::optional<Pin>* pin) {
    DocumentCacheLayout::requireSafeDocumentID(summary.id);
    if (!fresh) {
        if (const auto it = state->properties.find(summary.id); it != state->properties.end()) {
            // A copy: QCoro's co_return moves from an lvalue it is given.
            if (!summary.version || it->second.version() == *summary.version) {
                if (pin) pin->emplace(state, it->second.id(), it->second.version());
                co_return ServerDocument(it->second);
            }
        }
        if (summary.version) {
            if (std::optional<ServerDocument> cached = state->cachedDocument(summary.id, *summary.version)) {
                state->properties.insert_or_assign(summary.id, *cached);
                if (pin) pin->emplace(state, cached->id(), cached->version());
                co_return std::move(*cached);
            }
        }
    }

    const std::int64_t generation = state->cacheGeneration;
    const std::string id = summary.id;
    auto step = [state, id, cancel]() -> QCoro::Task<ServerDocument> {
        co_return co_await state->api.document(id, cancel);
    };
    ServerDocument fetched = co_await state->retry.run(step, cancel);
    // clearCache ran meanwhile: this answer belongs to the cache that is gone.
    state->requireGeneration(generation);

    state->properties.insert_or_assign(fetched.id(), fetched);
    if (pin) pin->emplace(state, fetched.id(), fetched.version());
    std::vector<fs::path> doomed = state->layout.detachOtherVersions(
        fetched.id(), fetched.version(), [&state](const fs::path& folder) { return state->busy(folder); });
    co_await writeProperty(state, fetched);
    co_await removeOnPool(std::move(doomed));
    co_return fetched;
}

}  // namespace pavlune
