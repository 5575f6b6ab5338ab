#include "savings/PageCountService.h"

#include <cstdint>
#include <optional>

namespace pavlune {

PageCountService::PageCountService(APIClient& api, PageCountStore& store, DiagnosticLog& log)
    : api_(api), store_(store), log_(log) {}

QCoro::Task<SavingsSnapshot> PageCountService::refresh() {
    const std::vector<DocumentSummary> documents = co_await api_.documentList();
    SavingsSnapshot result = snapshot(documents);
    store_.replaceAll(result);
    co_return result;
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
