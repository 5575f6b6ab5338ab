#include "savings/PageCountService.h"

#include <cstdint>
#include <optional>

namespace pavlune {

PageCountService::PageCountService(APIClient& api, PageCountStore& store, DiagnosticLog& log)
    : api_(api), store_(store), log_(log) {}

QCoro::Task<SavingsSnapshot> PageCountService::refresh() {
    const auto recorded = std::make_shared<SavingsSnapshot>();
    recordedDuringRefresh_.push_back(recorded);
    struct Unlist {
        std::list<std::shared_ptr<SavingsSnapshot>>& list;
        const std::shared_ptr<SavingsSnapshot>& entry;
        ~Unlist() { list.remove(entry); }
    } unlist{recordedDuringRefresh_, recorded};
    const std::vector<DocumentSummary> documents = co_await api_.documentList();
    SavingsSnapshot result = snapshot(documents);
    // The list may have been made before those uploads reached the service.
    for (const auto& [id, count] : recorded->pageCounts) result.pageCounts[id] = count;
    for (const auto& [id, time] : recorded->createdTimes) result.createdTimes[id] = time;
    store_.replaceAll(result);
    co_return result;
}

void PageCountService::record(std::int64_t documentID, std::int64_t pageCount, std::int64_t createdTime) {
    store_.upsert(documentID, pageCount, createdTime);
    for (const std::shared_ptr<SavingsSnapshot>& recorded : recordedDuringRefresh_) {
        recorded->pageCounts[documentID] = pageCount;
        recorded->createdTimes[documentID] = createdTime;
    }
}

SavingsSnapshot PageCountService::snapshot(const std::vector<DocumentSummary>& documents) {
    SavingsSnapshot result;
    for (const DocumentSummary& document : documents) {
        // numericID() cannot tell the smallest number from no number; the store's reading can.
        const std::optional<std::int64_t> id = PageCountStore::parseDocumentID(document.id);
        if (!id) continue;
        // 0, not 1, for a missing count: a document of unknown length adds no savings.
        result.pageCounts[*id] = document.pageCount && *document.pageCount > 0 ? *document.pageCount : 0;
        if (document.createdTime > 0) result.createdTimes[*id] = document.createdTime;
    }
    return result;
}

}  // namespace pavlune
