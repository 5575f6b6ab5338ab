#pragma once

// The export's PDF written by the PDF worker, which alone opens the content PDFs (from the
// service, so from outside).

#include <filesystem>
#include <map>
#include <string>

#include <QCoro/QCoroTask>

#include "documents/ServerDocument.h"

namespace pavlune::HandwrittenPages {

// The document with its handwriting as one PDF at `destination`. Throws APIError::invalidResponse
// ("no pages", or the drawing errors of renderPage), SystemError when the file cannot be created
// or written, and PdfWorkerRefusal when the PDF cannot be written or the worker crashed or ran
// out of its limits; after a failure the caller removes the file. Written in the library's lane of
// PdfWorkerQueue::shared(), after the view's renders.
QCoro::Task<> writeInWorker(ServerDocument document, std::map<std::string, std::filesystem::path> files,
                            std::filesystem::path destination);

}  // namespace pavlune::HandwrittenPages
