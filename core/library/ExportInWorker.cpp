#include "library/ExportInWorker.h"

#include "Error.h"
#include "api/APIError.h"
#include "pdfclient/PdfWorkerQueue.h"

namespace pavlune::HandwrittenPages {

QCoro::Task<> writeInWorker(ServerDocument document, std::map<std::string, std::filesystem::path> files,
                            std::filesystem::path destination) {
    using PdfWorkerProtocol::FailureKind;
    try {
        auto writing = PdfWorkerQueue::shared().exportDocument({document.rawJSON(), document.id(), files, destination},
                                                               static_cast<std::int64_t>(document.pages().size()));
        co_await writing;
    } catch (const PdfWorkerError& error) {
        throw PdfWorkerRefusal({FailureKind::pdf, 0, error.what()});
    } catch (const PdfWorkerRefusal& refusal) {
        const auto& failure = refusal.failure();
        if (failure.kind == FailureKind::invalidResponse) throw APIError::invalidResponse(failure.what);
        if (failure.kind == FailureKind::system) throw SystemError(failure.errnoValue, failure.what);
        throw;
    }
}

}  // namespace pavlune::HandwrittenPages
