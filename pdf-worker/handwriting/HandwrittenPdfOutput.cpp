#include "handwriting/HandwrittenPdfOutput.h"

#include <string>

#include <QImage>
#include <QPainterPath>

#include "WorkerLimits.h"
#include "api/APIError.h"
#include "library/HandwrittenPageParts.h"
#include "pdf/PdfFile.h"
#include "pdf/PdfOutput.h"

namespace pavlune::worker {

namespace {

using namespace HandwrittenPages;
using namespace HandwrittenPages::parts;
using pdf::appendNumber;
using pdf::PdfOutput;
using pdf::RasterSamples;

void appendTransform(std::string& out, const QTransform& t) {
    for (const double v : {t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy()}) {
        appendNumber(out, v);
        out.push_back(' ');
    }
    out.append("cm\n");
}

// Points in page space, to a thousandth of a point.
void appendPoint(std::string& out, const QPointF& p) {
    appendNumber(out, p.x(), 3);
    out.push_back(' ');
    appendNumber(out, p.y(), 3);
    out.push_back(' ');
}

// 8-bit RGB rows, with an alpha plane only when some pixel is not opaque.
RasterSamples samplesOf(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    RasterSamples samples;
    samples.width = argb.width();
    samples.height = argb.height();
    const auto count = static_cast<std::size_t>(samples.width) * static_cast<std::size_t>(samples.height);
    samples.rgb.resize(count * 3);
    samples.alpha.resize(count);
    bool opaque = true;
    std::size_t i = 0;
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x, ++i) {
            samples.rgb[3 * i] = static_cast<char>(qRed(line[x]));
            samples.rgb[3 * i + 1] = static_cast<char>(qGreen(line[x]));
            samples.rgb[3 * i + 2] = static_cast<char>(qBlue(line[x]));
            samples.alpha[i] = static_cast<char>(qAlpha(line[x]));
            opaque = opaque && qAlpha(line[x]) == 255;
        }
    }
    if (opaque) samples.alpha.clear();
    return samples;
}

void appendImage(std::string& out, const std::string& name, const QRectF& rect) {
    out.append("q ");
    appendTransform(out, QTransform(rect.width(), 0, 0, rect.height(), rect.x(), rect.y()));
    out.append(name).append(" Do Q\n");
}

void appendContent(std::string& out, const ServerPage& page, const PageFrame& frame, PdfOutput& output,
                   const Source& source) {
    if (page.contentPath.empty()) return;
    const std::filesystem::path file = contentFile(page, source);
    if (!isPdfFile(file)) {
        const QImage image = firstImage(source, file);
        if (image.isNull()) unreadable(page);
        appendImage(out, output.image(samplesOf(image)), aspectFit(image.size(), frame.target));
        return;
    }
    std::optional<PdfOutput::PlacedPage> placed;
    const UniqueFd fd = openCopy(source, file);
    if (!fd) unreadable(page);
    try {
        placed = output.contentPage(page.contentPath, fd.get(), page.locationInContent);
    } catch (const pdf::PdfOpenError&) {
        unreadable(page);
    }
    if (!placed) pageMissing(page);
    const pdf::Rect& box = placed->cropBox;
    out.append("q 0 0 ");
    appendPoint(out, QPointF(frame.target.width(), frame.target.height()));
    out.append("re W n\n");
    appendTransform(out, fitTransform(QRectF(box.x, box.y, box.width, box.height), placed->rotation, frame.target));
    out.append(placed->name).append(" Do Q\n");
}

void appendStrokes(std::string& out, const HandwriteFile& handwrite, const ServerPage& page, PdfOutput& output) {
    const QSizeF size = page.unrotatedSizePoints();
    const std::int64_t rotation = page.normalizedRotation();
    const bool multiply = page.multiplyBlend();
    out.append("q 1 J 1 j\n");
    std::vector<QPointF> points;
    for (const HandwriteFile::Stroke& stroke : handwrite.strokes) {
        if (stroke.points.empty()) continue;
        const auto width = handwrite.lineWidth(stroke, size.width(), size.height());
        if (!width) continue;
        out.append(output.graphicsState(static_cast<double>(stroke.argb >> 24) / 255, multiply)).append(" gs ");
        for (const int shift : {16, 8, 0}) {
            appendNumber(out, static_cast<double>((stroke.argb >> shift) & 0xFF) / 255);
            out.push_back(' ');
        }
        out.append("RG ");
        appendNumber(out, *width, 3);
        out.append(" w\n");
        mapPoints(handwrite, stroke, size, rotation, points);
        // QPainterPath keeps quadratic curves as cubic ones, as PDF writes them.
        const QPainterPath path = strokePath(points);
        for (int i = 0; i < path.elementCount(); ++i) {
            const QPainterPath::Element e = path.elementAt(i);
            if (e.type == QPainterPath::MoveToElement) {
                appendPoint(out, e);
                out.append("m\n");
            } else if (e.type == QPainterPath::LineToElement) {
                appendPoint(out, e);
                out.append("l\n");
            } else if (e.type == QPainterPath::CurveToElement && i + 2 < path.elementCount()) {
                appendPoint(out, e);
                appendPoint(out, path.elementAt(i + 1));
                appendPoint(out, path.elementAt(i + 2));
                out.append("c\n");
                i += 2;
            }
        }
        out.append("S\n");
    }
    out.append("Q\n");
}

std::string pageContent(const ServerPage& page, PdfOutput& output, const Source& source) {
    const PageFrame frame(page);
    std::string out;
    // The white fill in its own state: the content page starts from the default colours.
    out.append("q 1 g 0 0 ");
    appendPoint(out, QPointF(frame.output.width(), frame.output.height()));
    out.append("re f Q\nq ");
    const auto handwrite = strokeFile(page, source);
    appendTransform(out, frame.turn);
    appendContent(out, page, frame, output, source);
    if (handwrite) {
        out.append("Q\n");
        if (handwrite->hasStrokes()) appendStrokes(out, *handwrite, page, output);
        return out;
    }
    const QImage raster = rasterHandwriting(page, source);
    if (!raster.isNull()) {
        out.append("q ").append(output.graphicsState(1, page.multiplyBlend())).append(" gs\n");
        appendImage(out, output.image(samplesOf(raster)), frame.target);
        out.append("Q\n");
    }
    out.append("Q\n");
    return out;
}

void writePages(const ServerDocument& document, const HandwrittenPages::Source& source, PdfOutput& output) {
    passStarted();
    for (const ServerPage& page : document.pages()) {
        const PageDone done;
        const std::string content = pageContent(page, output, source);
        const QSizeF size = page.outputSizePoints();
        output.addPage(size.width(), size.height(), content);
    }
    output.finish(document.title(), document.author(), "Brelwick");
}

}  // namespace

void writeHandwrittenPdf(const ServerDocument& document, const HandwrittenPages::Source& source,
                         const std::filesystem::path& destination) {
    if (document.pages().empty()) throw APIError::invalidResponse("no pages");
    PdfOutput output(destination);
    writePages(document, source, output);
}

void writeHandwrittenPdf(const ServerDocument& document, const HandwrittenPages::Source& source, int destination) {
    if (document.pages().empty()) throw APIError::invalidResponse("no pages");
    PdfOutput output(destination, "the export");
    writePages(document, source, output);
}

}  // namespace pavlune::worker
