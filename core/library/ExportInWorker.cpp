#include "library/ExportInWorker.h"

#include "Error.h"
#include "api/APIError.h"
#include "pdf/PdfFile.h"
#include "pdf/PdfWorker.h"

namespace pavlune::HandwrittenPDFWriter {

void writeInWorker(const ServerDocument& document, const std::map<std::string, std::filesystem::path>& files,
                   const std::filesystem::path& destination) {
    Json paths = Json::object();
    for (const auto& [path, file] : files) paths[path] = file.string();
    const Json request{{"op", "export"},
                       {"document", document.rawJSON()},
                       {"id", document.id()},
                       {"files", paths},
                       {"destination", destination.string()}};
    pdf::PdfWorker::Reply reply;
    try {
        reply = pdf::PdfWorker::shared().call(request, static_cast<std::int64_t>(document.pages().size()));
    } catch (const pdf::PdfWorkerError& error) {
        throw pdf::PdfOpenError(error.what());
    }
    const Json& header = reply.header;
    const std::string error = header.value("error", std::string());
    if (error.empty()) return;
    if (error == "invalidResponse") throw APIError::invalidResponse(header.value("detail", std::string()));
    if (error == "system") {
        throw SystemError(json::toInteger<int>(header.at("errno"), "errno"), header.value("what", std::string()));
    }
    throw pdf::PdfOpenError(header.value("what", error));
}

}  // namespace pavlune::HandwrittenPDFWriter
