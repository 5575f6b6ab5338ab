#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include <QCoro/QCoroTask>

#include "api/APIClient.h"
#include "DiagnosticLog.h"
#include "documents/DocumentSummary.h"
#include "savings/PageCountStore.h"
#include "savings/SavingsSnapshot.h"

namespace pavlune {

// Rebuilds the page-count file from the account's document list on the service.
class PageCountService {
public:
    PageCountService(APIClient& api, PageCountStore& store, DiagnosticLog& log);

    // Lists the documents, replaces the store's contents with their counts and times and
    // returns them. A failure of the request or of its reader reaches the caller unchanged and
    // leaves the file as it was. What record() noted and no list has held yet stays, in the
    // file and in the result: the service's list lags behind its uploads.
    QCoro::Task<SavingsSnapshot> refresh();

    // One uploaded document: written to the store at once (its upsert) and kept over every
    // refresh until the list of one asked for after it holds the document. The count is kept as
    // given; the file applies its own rule.
    void record(std::int64_t documentID, std::int64_t pageCount, std::int64_t createdTime);

    // Forgets what record() kept (another account's documents from now on).
    void forgetRecorded();

    // The snapshot of a list: every entry whose id is a 64-bit decimal number, its page count
    // (0 when missing or not positive) and, when above 0, its creation time. A later entry
    // with the same number overrides an earlier one.
    static SavingsSnapshot snapshot(const std::vector<DocumentSummary>& documents);

private:
    APIClient& api_;
    PageCountStore& store_;
    struct Recorded {
        std::int64_t pageCount = 0;
        std::int64_t createdTime = 0;
        std::uint64_t order = 0;  // of the record() call, so a list asked for before it does not count
    };
    // What record() noted, until a list asked for after it holds the document.
    std::map<std::int64_t, Recorded> recorded_;
    std::uint64_t records_ = 0;
    [[maybe_unused]] DiagnosticLog& log_;  // kept with the service; nothing is written to it yet
};

}  // namespace pavlune
