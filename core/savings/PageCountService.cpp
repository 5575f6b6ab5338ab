#include "savings/PageCountService.h"

#include <cstdint>
#include <optional>

namespace pavlune {

PageCountService::PageCountService(APIClient& api, PageCountStore& store, DiagnosticLog& log)
    : api_(api), store_(store), log_(log) {}

QCoro::Task<SavingsSnapshot> PageCountService::refresh() {
    const std::uint64_t askedAfter = records_;
    const std::vector<DocumentSummary> documents = co_await api_.documentList();
    SavingsSnapshot result = snapshot(documents);
    for (auto entry = recorded_.begin(); entry != recorded_.end();) {
        const auto& [id, recorded] = *entry;
        // Held by a list asked for after the upload was recorded: the list speaks for it now.
        if (recorded.order <= askedAfter && result.pageCounts.contains(id)) {
            entry = recorded_.erase(entry);
            continue;
        }
        // Not listed yet, or by a list that may have been made before the upload reached the
        // service: the record stands.
        result.pageCounts[id] = recorded.pageCount;
        result.createdTimes[id] = recorded.createdTime;
        ++entry;
    }
    store_.replaceAll(result);
    co_return result;
}

void PageCountService::record(std::int64_t documentID, std::int64_t pageCount, std::int64_t createdTime) {
    store_.upsert(documentID, pageCount, createdTime);
    recorded_[documentID] = Recorded{pageCount, createdTime, ++records_};
}

void PageCountService::forgetRecorded() { recorded_.clear(); }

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
