#include "pdf/PdfRenderer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>

#include "UniqueFd.h"
#include "pdf/MappedFile.h"

namespace pavlune::pdf {

namespace {

// A plain file read at the device's own position, never moving the descriptor's offset.
class DescriptorDevice : public QIODevice {
public:
    DescriptorDevice(UniqueFd fd, qint64 size) : fd_(std::move(fd)), size_(size) {}
    bool isSequential() const override { return false; }
    qint64 size() const override { return size_; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        for (;;) {
            const ssize_t n = ::pread(fd_.get(), data, static_cast<size_t>(maxSize), static_cast<off_t>(pos()));
            if (n >= 0 || errno != EINTR) return n;
        }
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    UniqueFd fd_;
    qint64 size_;
};

// A mapped file read as a buffer in memory; the device keeps the mapping.
class MappedDevice : public QBuffer {
public:
    explicit MappedDevice(std::shared_ptr<const MappedFile> file) : file_(std::move(file)) {
        const auto* bytes = reinterpret_cast<const char*>(file_->data());
        setData(QByteArray::fromRawData(bytes, static_cast<qsizetype>(file_->size())));
    }

private:
    std::shared_ptr<const MappedFile> file_;
};

}  // namespace

PdfRenderer::PdfRenderer(std::unique_ptr<QIODevice> device, std::unique_ptr<QPdfDocument> document)
    : device_(std::move(device)), document_(std::move(document)) {}
PdfRenderer::~PdfRenderer() {
    document_.reset();  // before the device it reads
}

std::unique_ptr<PdfRenderer> PdfRenderer::open(int fd) {
    std::unique_ptr<QIODevice> device;
    if (auto mapped = MappedFile::map(fd)) {
        device = std::make_unique<MappedDevice>(std::move(mapped));
    } else {
        UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
        struct stat st {};
        if (!own || ::fstat(own.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
        device = std::make_unique<DescriptorDevice>(std::move(own), static_cast<qint64>(st.st_size));
    }
    if (!device->open(QIODevice::ReadOnly)) return nullptr;
    auto document = std::make_unique<QPdfDocument>(nullptr);
    document->load(device.get());
    if (document->status() != QPdfDocument::Status::Ready) return nullptr;
    return std::unique_ptr<PdfRenderer>(new PdfRenderer(std::move(device), std::move(document)));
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
