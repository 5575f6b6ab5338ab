#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>
#include <QImage>

#include "api/APIClient.h"
#include "DiagnosticLog.h"
#include "documents/DocumentSummary.h"
#include "documents/FavoriteTree.h"
#include "documents/ServerDocument.h"
#include "api/ThrottleRetry.h"
#include "async/AsyncSemaphore.h"
#include "async/CancellationToken.h"
#include "async/SharedTask.h"
#include "library/DocumentCacheLayout.h"

namespace pavlune {

// The application's one way to the user's documents on the service, and the owner of their
// local cache (see DocumentCacheLayout). A main-thread object: its methods are coroutines that
// run one at a time between their waits, so its state needs no lock, but whatever a method read
// before a wait may have changed after it.
//
// Every request except the change push is repeated while the service throttles (the library's
// ThrottleRetry policy, not logged). Document ids and server paths are checked before they name
// anything on disk or are sent.
//
// A running call holds the library's state, not the library: destroying the library cancels its
// downloads and drops what they fetched, and its calls end on their own. The APIClient and the
// log must outlive those calls.
//
// The methods are spread by concern: DocumentLibrary.cpp (state, listing, documents,
// favourites), DocumentLibraryFiles.cpp (file cache, downloads, clearing), DocumentLibraryEdits.cpp
// (rename, delete, the change push), DocumentLibraryImages.cpp (previews, renders, thumbnails),
// DocumentLibraryExport.cpp (the PDF export).
class DocumentLibrary {
public:
    // Downloads that may transfer at once; the others wait their turn, first come first served.
    static constexpr std::size_t maxConcurrentDownloads = 6;
    // At most five waits of 0.5, 1, 2, 4 and 8 s, each stretched by up to a quarter.
    static constexpr ThrottleRetryPolicy throttlePolicy{5, 0.5, 8.0, 1.0, 1.25};

    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // What tests replace: the throttling waits, their jitter and the clock of a rename.
    struct Seams {
        ThrottleSleep sleep;
        ThrottleJitter jitter;
        Clock now;
    };

    // Nothing is read or created on disk here.
    DocumentLibrary(APIClient& api, std::filesystem::path root, DiagnosticLog& log);
    DocumentLibrary(APIClient& api, std::filesystem::path root, DiagnosticLog& log, Seams seams);
    DocumentLibrary(const DocumentLibrary&) = delete;
    DocumentLibrary& operator=(const DocumentLibrary&) = delete;
    ~DocumentLibrary();

    // $XDG_CACHE_HOME/Pavlune/Documents (~/.cache when that is not an absolute path).
    static std::filesystem::path defaultRoot();

    // The user's documents, as the service lists them. Nothing is cached.
    QCoro::Task<std::vector<DocumentSummary>> list(CancellationToken cancel = {});

    // The document, from memory or from the cached version the summary names unless `fresh`;
    // otherwise fetched, remembered, written to the cache, and the document's other versions
    // pruned (a version a render or export is reading goes when the last of them ends). Throws
    // CancellationError when clearCache ran while it was fetched.
    QCoro::Task<ServerDocument> document(DocumentSummary summary, bool fresh, CancellationToken cancel = {});

    // The user's favourites tree. Nothing is cached.
    QCoro::Task<FavoriteTree> favorites(CancellationToken cancel = {});

    // The local copy of one server file of the document's version: from the cache when it is
    // there, else downloaded (joining a download of the same file already running). Nothing when
    // the service has no such file and `required` is false. The download belongs to no caller:
    // only clearCache (or the library's end) cancels it.
    QCoro::Task<std::optional<std::filesystem::path>> file(std::string path, ServerDocument document, bool required);

    // Forgets everything cached, in memory and on disk, and cancels the running downloads; what
    // they or a running fetch bring back afterwards is not stored. All that happens before the
    // first wait; the files are then deleted on the thread pool, which the task awaits.
    QCoro::Task<> clearCache();

    // Gives the document a new title on the service and caches the new version; its summary.
    // The other devices are told of the change (best effort).
    QCoro::Task<DocumentSummary> rename(DocumentSummary summary, std::string title, CancellationToken cancel = {});

    // Deletes the document on the service, then its cached versions and thumbnails here. The
    // other devices are told of the change (best effort).
    QCoro::Task<> deleteDocument(DocumentSummary summary, CancellationToken cancel = {});

    // The page's preview: its content thumbnail with the handwriting thumbnail over it, turned by
    // the page's rotation. Nothing when the page has no content thumbnail or it is no image.
    QCoro::Task<std::optional<QImage>> pagePreview(ServerDocument document, ServerPage page);

    // The page with its handwriting, `pixelWidth` pixels wide: its content PDF drawn by the PDF
    // worker (a render for the view, newest first), the rest on the thread pool; the raster
    // handwriting is fetched only when the stroke file is not usable. Nothing when no bitmap can
    // be made (a width of 0 or less, or too large). The document's version stays on disk until
    // the render ends. Throws CancellationError when `cancel` withdraws it before the worker
    // took it or before its pixels are drawn.
    QCoro::Task<std::optional<QImage>> renderPage(ServerDocument document, ServerPage page, std::int64_t pixelWidth,
                                                  CancellationToken cancel = {});

    // The first page's preview, kept as a PNG per document version under the root. Nothing when
    // the document has no page or its first page no content thumbnail.
    QCoro::Task<std::optional<QImage>> thumbnail(DocumentSummary summary);

    // The document, read afresh, as one PDF with its handwriting at `destination`: written to a
    // hidden ".part" file beside it (mode 0666 less the umask, synced), then renamed over it. On
    // failure the destination is as it was and no ".part" remains; an export that overlapped
    // clearCache fails with CancellationError, and one whose stroke or content file went missing
    // fails with APIError::invalidResponse("missing <path>"). The version read stays on disk until
    // the export ends, whatever newer version is fetched meanwhile. Stroke files are decoded once,
    // on the thread pool. Logs "Document exported" on success.
    QCoro::Task<ServerDocument> exportPDF(DocumentSummary summary, std::filesystem::path destination);

private:
    struct Download {
        std::uint64_t serial = 0;
        SharedTask<std::optional<std::filesystem::path>> task;
        CancellationToken cancel;
        // Callers awaiting it now; the last one to give up cancels it.
        std::size_t waiters = 0;
    };

    struct State {
        State(APIClient& api, std::filesystem::path root, DiagnosticLog& log, Seams seams);

        APIClient& api;
        DocumentCacheLayout layout;
        DiagnosticLog& log;
        ThrottleRetry retry;
        Clock now;
        // The document last read for each id, whatever its version.
        std::map<std::string, ServerDocument> properties;
        // Running downloads by the destination's path.
        std::map<std::string, Download> inflight;
        std::uint64_t nextDownloadSerial = 1;
        AsyncSemaphore downloadSlots{maxConcurrentDownloads};
        // Raised by clearCache: a result fetched under an older value is not stored.
        std::int64_t cacheGeneration = 0;
        // Version folders a render or export reads, by path, with how many hold each.
        std::map<std::string, std::size_t> pins;

        // The cached document of that version, when its property JSON reads back as it.
        std::optional<ServerDocument> cachedDocument(const std::string& id, std::int64_t version) const;
        // True when a download writes somewhere inside `folder`.
        bool downloadsInto(const std::filesystem::path& folder) const;
        // True when a download writes into `folder` or a render or export reads it.
        bool busy(const std::filesystem::path& folder) const;
        // Cancels every running download and forgets them.
        void cancelDownloads();
        // Throws CancellationError when the cache was cleared since `generation` was read.
        void requireGeneration(std::int64_t generation) const;
    };

    // Keeps one document version's folder from being pruned while it lives; pruned on release
    // when a newer version of the document has been read meanwhile.
    class Pin {
    public:
        Pin(std::shared_ptr<State> state, std::string id, std::int64_t version);
        Pin(Pin&& other) noexcept;
        Pin& operator=(Pin&&) = delete;
        Pin(const Pin&) = delete;
        ~Pin();

    private:
        std::shared_ptr<State> state_;
        std::string id_;
        std::int64_t version_;
        std::string folder_;
    };

    // The methods' bodies: each holds the state for as long as it runs, never the library.
    // `pin`, when given, receives a pin of the version returned, taken before any other call
    // could prune it.
    static QCoro::Task<ServerDocument> loadDocument(std::shared_ptr<State> state, DocumentSummary summary,
                                                    bool fresh, CancellationToken cancel,
                                                    std::optional<Pin>* pin = nullptr);
    // Caches the property JSON of a document version (the file written on the pool); ignores
    // failures.
    static QCoro::Task<> writeProperty(std::shared_ptr<State> state, ServerDocument document);
    // Deletes the detached trees on the pool.
    static QCoro::Task<> removeOnPool(std::vector<std::filesystem::path> trees);
    // The file cache's lookup, join and download (`file`), for every method that needs a file.
    // `cancel` ends this caller's wait with CancellationError; the download itself is cancelled
    // when no other caller still waits for it.
    static QCoro::Task<std::optional<std::filesystem::path>> cachedFile(std::shared_ptr<State> state,
                                                                        std::string path, ServerDocument document,
                                                                        bool required, CancellationToken cancel = {});
    // One download, holding a slot from before the request until it has ended.
    static QCoro::Task<std::optional<std::filesystem::path>> download(std::shared_ptr<State> state,
                                                                      ServerDocument document, std::string path,
                                                                      std::int64_t generation,
                                                                      std::filesystem::path destination, bool required,
                                                                      CancellationToken cancel);
    // A page's preview from its content and handwriting thumbnails (pagePreview, thumbnail).
    static QCoro::Task<std::optional<QImage>> preview(std::shared_ptr<State> state, ServerDocument document,
                                                      ServerPage page);
    // Fetches every (path, required) at once; gives the paths that gave a file with their local
    // copies. The first failure cancels the other fetches (a download nobody else waits for
    // stops, one not yet started never starts) and is rethrown once every fetch has ended.
    static QCoro::Task<std::map<std::string, std::filesystem::path>> fetchAll(
        std::shared_ptr<State> state, ServerDocument document, std::vector<std::pair<std::string, bool>> paths);
    // Asks the service to tell the other devices; a failure is logged to "api.log" only.
    static QCoro::Task<> pushBestEffort(std::shared_ptr<State> state, std::string label, CancellationToken cancel);

    std::shared_ptr<State> state_;
};

}  // namespace pavlune
