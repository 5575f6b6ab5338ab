#pragma once

// A content PDF page drawn for the raster back end: rendered by Qt Pdf (through PdfRenderer) at
// exactly the device size of its fitted rectangle, turned by the page's rotation, so nothing is
// resampled. The PDF is opened only in the PDF worker; the application asks for the pixels.

#include <cstdint>
#include <filesystem>
#include <optional>

#include <QImage>
#include <QPoint>
#include <QRectF>
#include <QTransform>

#include "Json.h"

namespace pavlune::HandwrittenPDFWriter {

struct ContentRequest {
    std::filesystem::path file;
    std::int64_t location = 0;  // 0-based page of the content PDF
    std::int64_t rotation = 0;  // the server page's rotation, 0, 90, 180 or 270
    QRectF target;              // the unrotated page rectangle in points
    QTransform turned;          // unrotated page space to device pixels

    Json toJson() const;
    static ContentRequest fromJson(const Json& request);
};

struct RenderedContent {
    QPoint topLeft;
    QImage image;  // opaque RGB32
};

// Why a content page gives no pixels.
enum class ContentFailure { unreadable, pageMissing };
struct ContentError {
    ContentFailure failure;
};

// Done where it is called (in the worker). Nothing when the fitted page is less than a pixel;
// throws ContentError.
std::optional<RenderedContent> renderContentPage(const ContentRequest& request);

// Done in the worker (PdfWorker::shared()); throws ContentError, and pdf::PdfWorkerError when
// the worker crashed, ran out of its limits or missed its deadline.
std::optional<RenderedContent> renderContentPageInWorker(const ContentRequest& request);

}  // namespace pavlune::HandwrittenPDFWriter
