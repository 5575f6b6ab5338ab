#pragma once

// A content PDF page drawn for the library's raster pages: rendered by Qt Pdf (through
// PdfRenderer) at exactly the device size of its fitted rectangle, turned by the page's rotation,
// so nothing is resampled.

#include <optional>

#include <QImage>
#include <QPoint>

#include "PdfWorkerProtocol.h"

namespace pavlune::worker {

struct RenderedContent {
    QPoint topLeft;
    QImage image;  // opaque RGB32
};

// Why a content page gives no pixels.
struct ContentError {
    PdfWorkerProtocol::FailureKind failure;  // unreadable or pageMissing
};

// The page of the PDF open as `pdf` that `request` names (its file is not looked at). Nothing
// when the fitted page is less than a pixel; throws ContentError.
std::optional<RenderedContent> renderContentPage(const PdfWorkerProtocol::RenderRequest& request, int pdf);

}  // namespace pavlune::worker
