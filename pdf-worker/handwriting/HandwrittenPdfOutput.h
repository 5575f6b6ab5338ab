#pragma once

// The PDF back end of the library's handwritten pages (qpdf): each content page placed unchanged
// as a form XObject and the strokes as path operators, on the geometry of HandwrittenPages.

#include <filesystem>

#include "documents/ServerDocument.h"
#include "library/HandwrittenPages.h"

namespace pavlune::worker {

// The whole document as one PDF at `destination` (created with mode 0666 less the umask, or
// truncated): one page per server page, media box its output size, document information from
// title, author and the creator. Throws APIError::invalidResponse ("no pages" before anything
// is created, or the drawing errors of HandwrittenPages::renderPage), SystemError when the file
// cannot be created or written, and pdf::PdfOpenError when qpdf cannot write the document (a
// content stream that cannot be read); after a failure the caller removes the file.
void writeHandwrittenPdf(const ServerDocument& document, const HandwrittenPages::Source& source,
                         const std::filesystem::path& destination);
// The same into the empty file open as `destination`.
void writeHandwrittenPdf(const ServerDocument& document, const HandwrittenPages::Source& source, int destination);

}  // namespace pavlune::worker
