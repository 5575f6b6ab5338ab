#include "library/ExportInWorker.h"

#include "Error.h"
#include "api/APIError.h"
#include "pdfclient/PdfWorkerClient.h"

namespace pavlune::HandwrittenPages {

void writeInWorker(const ServerDocument& document, const std::map<std::string, std::filesystem::path>& files,
                   const std::filesystem::path& destination) {
    using PdfWorkerProtocol::FailureKind;
    try {
        PdfWorkerClient::shared().exportDocument({document.rawJSON(), document.id(), files, destination},
                                                 static_cast<std::int64_t>(document.pages().size()));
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
