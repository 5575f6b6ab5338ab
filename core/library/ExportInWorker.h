#pragma once

// The export's PDF written by the PDF worker, which alone opens the content PDFs (from the
// service, so from outside): the same file and the same errors as HandwrittenPDFWriter::write.

#include <filesystem>
#include <map>
#include <string>

#include "Json.h"
#include "documents/ServerDocument.h"

namespace pavlune::HandwrittenPDFWriter {

// Throws what write() throws; a worker that crashed or ran out of its limits gives
// pdf::PdfOpenError.
void writeInWorker(const ServerDocument& document, const std::map<std::string, std::filesystem::path>& files,
                   const std::filesystem::path& destination);

// The worker's side of the request.
Json writeRequested(const Json& request);

}  // namespace pavlune::HandwrittenPDFWriter
