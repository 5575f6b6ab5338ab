#include "pdf/PdfRenderer.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>

namespace pavlune::pdf {

PdfRenderer::PdfRenderer(std::unique_ptr<QPdfDocument> document) : document_(std::move(document)) {}
PdfRenderer::~PdfRenderer() = default;

std::unique_ptr<PdfRenderer> PdfRenderer::open(const std::filesystem::path& path) {
    auto document = std::make_unique<QPdfDocument>(nullptr);
    if (document->load(QString::fromStdString(path.string())) != QPdfDocument::Error::None) return nullptr;
    return std::unique_ptr<PdfRenderer>(new PdfRenderer(std::move(document)));
}

int PdfRenderer::pageCount() const { return document_->pageCount(); }

QSizeF PdfRenderer::pagePointSize(int page) const {
    if (page < 0 || page >= document_->pageCount()) return {};
    return document_->pagePointSize(page);
}

QImage PdfRenderer::render(int page, QSize size) const { return render(page, size, 0); }

QImage PdfRenderer::render(int page, QSize size, int quarterTurns) const {
    if (page < 0 || page >= document_->pageCount() || size.isEmpty()) return {};
    QPdfDocumentRenderOptions options;
    switch (((quarterTurns % 4) + 4) % 4) {
    case 1: options.setRotation(QPdfDocumentRenderOptions::Rotation::Clockwise90); break;
    case 2: options.setRotation(QPdfDocumentRenderOptions::Rotation::Clockwise180); break;
    case 3: options.setRotation(QPdfDocumentRenderOptions::Rotation::Clockwise270); break;
    default: break;
    }
    const QImage drawn = document_->render(page, size, options);
    if (drawn.isNull()) return {};
    QImage opaque(size, QImage::Format_RGB32);
    opaque.fill(Qt::white);
    QPainter painter(&opaque);
    painter.drawImage(0, 0, drawn);
    painter.end();
    return opaque;
}

std::optional<QByteArray> PdfRenderer::renderPNG(int page, QSize size) const {
    const QImage image = render(page, size);
    if (image.isNull()) return std::nullopt;
    return encodePNG(image);
}

std::optional<QByteArray> encodePNG(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) return std::nullopt;
    QImageWriter writer(&buffer, "png");
    writer.setCompression(20);  // Qt's scale of 0 to 100; 20 is zlib level 1
    if (!writer.write(image.convertToFormat(QImage::Format_RGB888))) return std::nullopt;
    return bytes;
}

}  // namespace pavlune::pdf
