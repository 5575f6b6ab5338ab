// The package builder's PDF work done in the PDF worker: the application copies and names files,
// the worker opens the PDF.

#include <cmath>

#include "DiagnosticLog.h"
#include "Error.h"
#include "print/DocumentPackage.h"
#include "print/DocumentPackageError.h"
#include "pdf/PdfWorker.h"

namespace pavlune {

namespace {

// The failure the worker reported, as the builder's own errors.
[[noreturn]] void rethrow(const Json& header) {
    const std::string error = header.value("error", std::string());
    if (error == "thumbnail") throw DocumentPackageError::thumbnailFailed();
    if (error == "system") {
        throw SystemError(json::toInteger<int>(header.at("errno"), "errno"), header.value("what", std::string()));
    }
    throw DocumentPackageError::unreadablePDF();
}

pdf::PdfWorker::Reply call(const Json& request, std::int64_t pages) {
    try {
        return pdf::PdfWorker::shared().call(request, pages);
    } catch (const pdf::PdfWorkerError& error) {
        DiagnosticLog::app().write("bridge.log", "PDF worker failed", &error);
        throw DocumentPackageError::unreadablePDF();
    }
}

std::vector<int> indices(const Json& list) {
    std::vector<int> result;
    for (const Json& i : list) result.push_back(json::toInteger<int>(i, "page index"));
    return result;
}

}  // namespace

DocumentPackage::PdfWork DocumentPackage::workerPdfWork() {
    // The page count of the received file sets the allowance of the package's own request.
    auto pages = std::make_shared<std::int64_t>(1);
    PdfWork work;
    work.countPages = [pages](const std::filesystem::path& pdf) {
        const auto reply = call(Json{{"op", "count"}, {"pdf", pdf.string()}}, 1);
        if (reply.header.contains("error")) rethrow(reply.header);
        const int count = json::toInteger<int>(reply.header.at("pages"), "pages");
        if (count <= 0) throw DocumentPackageError::unreadablePDF();
        *pages = count;
        return count;
    };
    work.pages = [pages](const std::filesystem::path& root) {
        const auto reply = call(Json{{"op", "package"}, {"root", root.string()}}, *pages);
        if (reply.header.contains("error")) rethrow(reply.header);
        PageWork result;
        result.turned = indices(reply.header.at("turned"));
        result.cropped = indices(reply.header.at("cropped"));
        if (const auto skipped = reply.header.find("cropSkipped"); skipped != reply.header.end()) {
            result.cropSkipped = skipped->get<std::string>();
        }
        for (const Json& size : reply.header.at("sizes")) result.sizes.push_back(size.get<std::string>());
        return result;
    };
    return work;
}

}  // namespace pavlune
