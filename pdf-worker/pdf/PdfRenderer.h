#pragma once

// Page images through Qt Pdf. Page sizes are never taken from here (they come from PdfFile):
// this layer only draws a page, as displayed (its rotation applied), at a size the caller chose.

#include <memory>
#include <optional>

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QSizeF>

class QIODevice;
class QPdfDocument;

namespace pavlune::pdf {

class PdfRenderer {
public:
    // The PDF open as `fd`, read through a mapping of the file, or where it cannot be mapped with
    // pread on a copy of the descriptor (its offset is left to others). Nothing when it cannot be
    // loaded.
    static std::unique_ptr<PdfRenderer> open(int fd);
    ~PdfRenderer();
    PdfRenderer(const PdfRenderer&) = delete;
    PdfRenderer& operator=(const PdfRenderer&) = delete;

    int pageCount() const;
    // The page's size in points as displayed (its crop box turned by its own /Rotate); empty when
    // there is no such page.
    QSizeF pagePointSize(int page) const;

    // The page drawn into exactly `size` pixels on opaque white (the renderer paints onto
    // transparency, which the reading app shows as black). A null image when rendering fails.
    QImage render(int page, QSize size) const;
    // The same, turned clockwise by `quarterTurns` × 90 degrees beyond the page's own rotation.
    QImage render(int page, QSize size, int quarterTurns) const;

    // The page as PNG bytes of an opaque RGB image, written at a low zlib level (the default level
    // costs more than the rendering). Nothing when rendering or encoding fails.
    std::optional<QByteArray> renderPNG(int page, QSize size) const;

private:
    PdfRenderer(std::unique_ptr<QIODevice> device, std::unique_ptr<QPdfDocument> document);
    std::unique_ptr<QIODevice> device_;  // the file the document reads
    std::unique_ptr<QPdfDocument> document_;
};

// PNG bytes of an image, as renderPNG writes them.
std::optional<QByteArray> encodePNG(const QImage& image);

}  // namespace pavlune::pdf
