#include "print/DocumentUploader.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "documents/FileIDCodec.h"
#include "async/CancellationError.h"
#include "async/TaskGroup.h"

namespace pavlune {

namespace {

constexpr const char* logFile = "api.log";

struct TransferItem {
    std::string fileID;
    std::filesystem::path file;
    std::string path;
};

}  // namespace

std::optional<std::string> DocumentUploader::FileVersions::find(const std::string& path) const {
    const auto it = versions_.find(path);
    if (it == versions_.end()) return std::nullopt;
    return it->second;
}

DocumentUploader::DocumentUploader(APIClient& api, DiagnosticLog& log, Sleep sleep, ThrottleJitter jitter)
    : api_(api), log_(log), sleep_(std::move(sleep)), jitter_(std::move(jitter)) {}

QCoro::Task<> DocumentUploader::withThrottleRetry(std::string label, std::function<QCoro::Task<>()> operation,
                                                  CancellationToken cancel) {
    const ThrottleRetry retry{
        ThrottleRetryPolicy{maxThrottleRetries, initialRetryDelay, std::nullopt, 0.85, 1.15}, sleep_, jitter_,
        [this, label](int attempt, double seconds) {
            log_.write(logFile, "API throttled: " + label + "; retry=" + std::to_string(attempt) + "/" +
                                    std::to_string(maxThrottleRetries) +
                                    "; delay=" + std::to_string(static_cast<long long>(seconds * 1000)) + "ms");
        }};
    co_await retry.run(std::move(operation), std::move(cancel));
}

QCoro::Task<> DocumentUploader::upload(const DocumentPackage& packageReference, FileVersions& versions,
                                       std::function<void(Progress)> onProgress, CancellationToken cancel,
                                       std::function<QCoro::Task<>()> onStored) {
    // The caller's package is only read here, before anything waits.
    const DocumentPackage package = packageReference;
    const std::string documentID = std::to_string(package.documentID);

    std::vector<TransferItem> items;
    for (const std::string& path : package.referencedPaths) {
        if (!FileIDCodec::isSafeRelativePath(path)) throw APIError::invalidResponse("unsafe path " + path);
        const std::filesystem::path file = package.rootDirectory / path;
        std::error_code error;
        if (!std::filesystem::is_regular_file(file, error)) throw APIError::invalidResponse("missing " + path);
        items.push_back({FileIDCodec::encode(path), file, path});
    }
    std::vector<const TransferItem*> pending;
    for (const TransferItem& item : items)
        if (!versions.find(item.path)) pending.push_back(&item);

    const int total = static_cast<int>(items.size()) + 1;
    int completed = static_cast<int>(items.size() - pending.size());
    onProgress({completed, total});

    {
        // Eight workers take the pending transfers in order, so a package of thousands of pages
        // holds eight transfers, not one waiting task per file. The first failure cancels the
        // group, and the others leave without starting another.
        TaskGroup group(cancel);
        std::size_t next = 0;
        const std::size_t workers = std::min(maxConcurrentTransfers, pending.size());
        for (std::size_t worker = 0; worker < workers; ++worker) {
            group.spawn([&](const CancellationToken& token) -> QCoro::Task<> {
                while (next < pending.size() && !token.isCancelled()) {
                    const TransferItem* item = pending[next++];
                    // Named first: g++ 12 destroys twice a temporary handed to a coroutine in co_await.
                    std::function<QCoro::Task<>()> transfer = [&, item, token]() -> QCoro::Task<> {
                        std::string version =
                            co_await api_.uploadDocumentFile(documentID, item->fileID, item->file, token);
                        versions.set(item->path, std::move(version));
                    };
                    co_await withThrottleRetry(item->path, std::move(transfer), token);
                    ++completed;
                    onProgress({completed, total});
                }
            });
        }
        co_await group.wait();
    }
    cancel.throwIfCancelled();

    DocumentProperties properties = package.properties;
    properties.fileVersions = versions.all();
    const std::string propertyJSON = DocumentPackage::encode(properties);

    log_.write(logFile, "PUT document metadata docID=" + documentID +
                            " fileVersions=" + std::to_string(properties.fileVersions.size()));
    std::function<QCoro::Task<>()> storeProperty = [&]() -> QCoro::Task<> {
        co_await api_.putDocumentProperty(documentID, propertyJSON, cancel);
    };
    std::string label = "document metadata";
    co_await withThrottleRetry(std::move(label), std::move(storeProperty), cancel);
    onProgress({total, total});
    log_.write(logFile, "Document upload completed docID=" + documentID + " files=" + std::to_string(items.size()));
    if (onStored) co_await onStored();

    try {
        co_await api_.pushDocumentChange(cancel);
        log_.write(logFile, "PUSH notification completed docID=" + documentID);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        log_.write(logFile, "PUSH notification failed after successful upload docID=" + documentID, &error);
    }
}

}  // namespace pavlune
