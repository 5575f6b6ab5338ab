// The two changes the user makes to a document on the service, rename and delete, and the
// notice to the user's other devices that follows each.
#include <utility>

#include "library/DocumentLibrary.h"

namespace pavlune {

QCoro::Task<DocumentSummary> DocumentLibrary::rename(DocumentSummary summary, std::string title,
                                                     CancellationToken cancel) {
    const std::shared_ptr<State> state = state_;
    DocumentCacheLayout::requireSafeDocumentID(summary.id);
    // Always the service's current property JSON: the new one is made from it.
    const ServerDocument current = co_await loadDocument(state, summary, true, cancel);
    const std::string property = current.renamed(title, state->now());

    const std::int64_t generation = state->cacheGeneration;
    const std::string id = current.id();
    auto step = [state, id, property, cancel]() -> QCoro::Task<> {
        co_await state->api.putDocumentProperty(id, property, cancel);
    };
    co_await state->retry.run(step, cancel);
    const ServerDocument renamed = ServerDocument::parse(property, id);

    // After clearCache (a sign-out) nothing is cached and the other devices are not told.
    if (state->cacheGeneration == generation) {
        state->properties.insert_or_assign(id, renamed);
        co_await writeProperty(state, renamed);
        std::string label = "document rename docID=" + id;
        co_await pushBestEffort(state, std::move(label), cancel);
    }
    co_return renamed.summary();
}

QCoro::Task<> DocumentLibrary::deleteDocument(DocumentSummary summary, CancellationToken cancel) {
    const std::shared_ptr<State> state = state_;
    DocumentCacheLayout::requireSafeDocumentID(summary.id);
    const std::string id = summary.id;
    auto step = [state, id, cancel]() -> QCoro::Task<> { co_await state->api.deleteDocument(id, cancel); };
    co_await state->retry.run(step, cancel);

    state->properties.erase(id);
    std::vector<std::filesystem::path> doomed = state->layout.detachDocument(id);
    co_await removeOnPool(std::move(doomed));
    std::string label = "document delete docID=" + id;
    co_await pushBestEffort(state, std::move(label), cancel);
}

QCoro::Task<> DocumentLibrary::pushBestEffort(std::shared_ptr<State> state, std::string label,
                                              CancellationToken cancel) {
    try {
        co_await state->api.pushDocumentChange(std::move(cancel));
    } catch (const std::exception& error) {
        state->log.write("api.log", "PUSH notification failed after " + label, &error);
    }
}

}  // namespace pavlune
