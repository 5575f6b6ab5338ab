#include <gtest/gtest.h>

#include <sys/resource.h>
#include <csignal>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include "api/APIError.h"
#include "Error.h"
#include "Json.h"
#include "PdfFixtures.h"
#include "documents/ServerDocument.h"
#include "documents/ServerPage.h"
#include "library/DocumentThumbnail.h"
#include "library/HandwrittenPages.h"
#include "HandwritingFixtures.h"

using namespace pavlune;
namespace writer = pavlune::HandwrittenPages;
using namespace pavlune::testkit::handwriting;

// Qt Pdf 6.4 keeps its loader's objects when a file fails to load as a PDF; only allocations made
// inside that loader are let through.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:QPdfDocumentPrivate::initiateAsyncLoadWithTotalSizeKnown\n";
}

namespace {

ServerPage page(const std::string& size, std::int64_t rotation = 0) {
    ServerPage p;
    p.size = size;
    p.rotation = rotation;
    return p;
}


// ---- geometry

TEST(HandwrittenPagesGeometry, RotationMapsTheUnrotatedPageOntoTheOutput) {
    struct Case {
        std::int64_t rotation;
        QPointF topLeftGoesTo;  // where the unrotated top-left corner (0, H) lands, as fractions of OW, OH
    };
    for (const Case& c : std::vector<Case>{{0, {0, 1}}, {90, {1, 1}}, {180, {1, 0}}, {270, {0, 0}},
                                           {-90, {0, 0}}, {450, {1, 1}}, {45, {0, 1}}, {360, {0, 1}}}) {
        const ServerPage p = page("100x200mm", c.rotation);
        const QSizeF size = p.unrotatedSizePoints();
        const QSizeF out = p.outputSizePoints();
        const QTransform t = writer::rotationTransform(p);
        const QRectF mapped = t.mapRect(QRectF(0, 0, size.width(), size.height()));
        EXPECT_NEAR(mapped.x(), 0, 1e-9) << c.rotation;
        EXPECT_NEAR(mapped.y(), 0, 1e-9) << c.rotation;
        EXPECT_NEAR(mapped.width(), out.width(), 1e-9) << c.rotation;
        EXPECT_NEAR(mapped.height(), out.height(), 1e-9) << c.rotation;
        const QPointF corner = t.map(QPointF(0, size.height()));
        EXPECT_NEAR(corner.x(), c.topLeftGoesTo.x() * out.width(), 1e-9) << c.rotation;
        EXPECT_NEAR(corner.y(), c.topLeftGoesTo.y() * out.height(), 1e-9) << c.rotation;
    }
}

TEST(HandwrittenPagesGeometry, FitsTheTurnedCropBoxCentred) {
    const QRectF target(10, 20, 300, 300);
    struct Case {
        const char* name;
        QRectF crop;
        std::int64_t rotation;
        QPointF cropLowerLeftGoesTo;
        QRectF fitted;
    };
    const std::vector<Case> cases{
        // 100 x 50 enlarged 3 times, centred vertically.
        {"enlarged", {50, 60, 100, 50}, 0, {10, 95}, {10, 95, 300, 150}},
        // Turned clockwise: 50 x 100 shown, scale 3; the lower-left corner goes to the top-left.
        {"own rotation 90", {50, 60, 100, 50}, 90, {85, 320}, {85, 20, 150, 300}},
        {"own rotation -270", {50, 60, 100, 50}, -270, {85, 320}, {85, 20, 150, 300}},
        {"own rotation 180", {0, 0, 100, 50}, 180, {310, 245}, {10, 95, 300, 150}},
        {"own rotation 270", {0, 0, 100, 50}, 270, {235, 20}, {85, 20, 150, 300}},
        {"reduced", {0, 0, 600, 1200}, 0, {85, 20}, {85, 20, 150, 300}},
        // Sides under one point count as one.
        {"tiny", {0, 0, 0.5, 0.5}, 0, {85, 95}, {85, 95, 150, 150}},
    };
    for (const Case& c : cases) {
        const QTransform t = writer::fitTransform(c.crop, c.rotation, target);
        const QPointF corner = t.map(c.crop.topLeft());  // (minX, minY): lower-left in PDF space
        EXPECT_NEAR(corner.x(), c.cropLowerLeftGoesTo.x(), 1e-9) << c.name;
        EXPECT_NEAR(corner.y(), c.cropLowerLeftGoesTo.y(), 1e-9) << c.name;
        const QRectF fitted = t.mapRect(c.crop);
        EXPECT_NEAR(fitted.x(), c.fitted.x(), 1e-9) << c.name;
        EXPECT_NEAR(fitted.y(), c.fitted.y(), 1e-9) << c.name;
        EXPECT_NEAR(fitted.width(), c.fitted.width(), 1e-9) << c.name;
        EXPECT_NEAR(fitted.height(), c.fitted.height(), 1e-9) << c.name;
    }

    EXPECT_EQ(writer::aspectFit(QSizeF(100, 50), target), QRectF(10, 95, 300, 150));
    EXPECT_EQ(writer::aspectFit(QSizeF(600, 1200), target), QRectF(85, 20, 150, 300));
    EXPECT_EQ(writer::aspectFit(QSizeF(0, 0), QRectF(0, 0, 10, 4)), QRectF(5, 2, 0, 0));
}

TEST(HandwrittenPagesGeometry, StrokePathShapes) {
    using E = QPainterPath::ElementType;
    const auto types = [](const QPainterPath& path) {
        std::vector<E> result;
        for (int i = 0; i < path.elementCount(); ++i) result.push_back(path.elementAt(i).type);
        return result;
    };
    EXPECT_TRUE(writer::strokePath({}).isEmpty());
    const QPainterPath dot = writer::strokePath({{5, 6}});
    EXPECT_EQ(types(dot), (std::vector<E>{E::MoveToElement, E::LineToElement}));
    EXPECT_EQ(QPointF(dot.elementAt(1)), QPointF(5.01, 6));
    EXPECT_EQ(types(writer::strokePath({{0, 0}, {1, 1}})), (std::vector<E>{E::MoveToElement, E::LineToElement}));
    // Three points: a curve to the midpoint of the last two, then to the last point.
    const QPainterPath curve = writer::strokePath({{0, 0}, {10, 0}, {10, 10}});
    ASSERT_EQ(curve.elementCount(), 7);
    EXPECT_EQ(QPointF(curve.elementAt(3)), QPointF(10, 5));
    EXPECT_EQ(QPointF(curve.elementAt(6)), QPointF(10, 10));
}

// ---- raster

TEST(HandwrittenPagesRender, SizesFollowTheOutputAspect) {
    const writer::Source none{[](const std::string&) { return std::optional<std::filesystem::path>(); }};
    struct Case {
        const char* name;
        ServerPage page;
        std::int64_t width;
        std::optional<QSize> size;
    };
    const std::vector<Case> cases{
        {"A4", page("210x297mm"), 1000, QSize(1000, 1414)},
        {"A4 turned", page("210x297mm", 90), 1000, QSize(1000, 707)},
        {"A4 at -90", page("210x297mm", -90), 1000, QSize(1000, 707)},
        {"wide flat page rendered narrow", page("5080x0.1mm"), 10, QSize(10, 1)},
        {"width 0", page("210x297mm"), 0, std::nullopt},
        {"negative width", page("210x297mm"), -5, std::nullopt},
        {"14 million pixels high", page("0.1x5080mm"), 1000, std::nullopt},
        {"wider than the painter can address", page("210x297mm", 90), 40000, std::nullopt},
        {"over 256 MiB", page("210x210mm"), 9000, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto image = writer::renderPage(c.page, c.width, none);
        ASSERT_EQ(image.has_value(), c.size.has_value()) << c.name;
        if (image) {
            EXPECT_EQ(image->size(), *c.size) << c.name;
            EXPECT_EQ(image->format(), QImage::Format_ARGB32_Premultiplied) << c.name;
            EXPECT_EQ(at(*image, 0, 0), white) << c.name;
        }
    }
}

TEST(HandwrittenPagesRender, DotLandsAtTheTopLeftTurnedToTheTopRight) {
    Files files;
    // A dot of diameter 0.04 × 595 points at normalized (0, 0): a black quarter disc in the corner.
    files.addBytes("hw/1.json", "1.json",
                   strokes("normalized-page", {R"({"argb":-16777216,"radius":0.02,"points":[{"x":0,"y":0}]})"}));
    ServerPage unturned = page("210x297mm");
    unturned.handwritePath = "hw/1.json";
    ServerPage turned = unturned;
    turned.rotation = 90;

    const auto a = writer::renderPage(unturned, 1000, files.source());
    ASSERT_TRUE(a);
    EXPECT_TRUE(near(at(*a, 3, 3), 0xFF000000));
    EXPECT_EQ(at(*a, 996, 3), white);
    EXPECT_EQ(at(*a, 3, 1410), white);

    const auto b = writer::renderPage(turned, 1000, files.source());
    ASSERT_TRUE(b);
    EXPECT_TRUE(near(at(*b, 996, 3), 0xFF000000));
    EXPECT_EQ(at(*b, 3, 3), white);
}

TEST(HandwrittenPagesRender, ContentPageIsTurnedByItsOwnRotationAndFitted) {
    Files files;
    // 300 x 200 crop box inside a 400 x 200 media box, shown turned clockwise: 200 wide, 300 high.
    // Red marks the crop box's lower-left corner, blue its upper-left; green lies outside the crop.
    const std::string markers = "1 0 0 rg 100 0 30 30 re f 0 0 1 rg 100 170 30 30 re f 0 1 0 rg 0 0 50 200 re f";
    writeRawPdf(files.add("content/c.pdf", "c.pdf"), {{"0 0 400 200", "100 0 400 200", 90, markers}});

    struct Case {
        std::int64_t rotation;
        QPoint red, blue;  // where each marker should appear
    };
    // Page 200 x 300 mm; the fitted content fills it exactly in both directions (same aspect).
    for (const Case& c : std::vector<Case>{{0, {5, 5}, {394, 5}}, {90, {594, 5}, {594, 394}}, {180, {394, 594}, {5, 594}}}) {
        ServerPage p = page("200x300mm", c.rotation);
        p.contentPath = "content/c.pdf";
        const bool quarter = c.rotation == 90;
        const auto image = writer::renderPage(p, quarter ? 600 : 400, files.source());
        ASSERT_TRUE(image) << c.rotation;
        ASSERT_EQ(image->size(), quarter ? QSize(600, 400) : QSize(400, 600)) << c.rotation;
        EXPECT_TRUE(near(at(*image, c.red.x(), c.red.y()), 0xFFFF0000)) << c.rotation << " " << std::hex << at(*image, c.red.x(), c.red.y());
        EXPECT_TRUE(near(at(*image, c.blue.x(), c.blue.y()), 0xFF0000FF)) << c.rotation;
        // Nothing green anywhere: the media box outside the crop box is not shown.
        bool green = false;
        for (int y = 0; y < image->height(); y += 4)
            for (int x = 0; x < image->width(); x += 4) green = green || near(at(*image, x, y), 0xFF00FF00);
        EXPECT_FALSE(green) << c.rotation;
    }

    // On an A4 page the 2:3 content is narrower: centred, white at the sides.
    ServerPage a4 = page("210x297mm");
    a4.contentPath = "content/c.pdf";
    const auto image = writer::renderPage(a4, 1000, files.source());
    ASSERT_TRUE(image);
    EXPECT_EQ(at(*image, 10, 700), white);
    EXPECT_EQ(at(*image, 989, 700), white);
    const int left = static_cast<int>(std::lround((1000 - 1414.0 * 2 / 3) / 2));
    EXPECT_TRUE(near(at(*image, left + 4, 4), 0xFFFF0000));
    EXPECT_TRUE(near(at(*image, 1000 - left - 5, 4), 0xFF0000FF));
}

TEST(HandwrittenPagesRender, MultiplyShowsOverBlackAndAlphaZeroIsInvisible) {
    Files files;
    writeRawPdf(files.add("content/black.pdf", "black.pdf"), {{"0 0 612 792", std::nullopt, std::nullopt, "0 g 0 0 306 792 re f"}});
    // A thick red line across the page: over the black left half and the white right half; an
    // invisible green one below it.
    files.addBytes("hw/s.json", "s.json",
                   strokes("normalized-page", {R"({"argb":4294901760,"radius":0.05,"points":[{"x":0,"y":0.3},{"x":1,"y":0.3}]})",
                                               R"({"argb":65280,"radius":0.05,"points":[{"x":0,"y":0.7},{"x":1,"y":0.7}]})"}));
    struct Case {
        std::string blend;
        QRgb overBlack, overWhite;
    };
    for (const Case& c : std::vector<Case>{{"Multiply", 0xFF000000, 0xFFFF0000}, {"alpha", 0xFFFF0000, 0xFFFF0000}}) {
        ServerPage p = page("215.9x279.4mm");
        p.contentPath = "content/black.pdf";
        p.handwritePath = "hw/s.json";
        p.handwriteBlendMode = c.blend;
        const auto image = writer::renderPage(p, 612, files.source());
        ASSERT_TRUE(image);
        EXPECT_TRUE(near(at(*image, 100, 238), c.overBlack)) << c.blend << std::hex << " " << at(*image, 100, 238);
        EXPECT_TRUE(near(at(*image, 500, 238), c.overWhite)) << c.blend;
        EXPECT_TRUE(near(at(*image, 100, 554), 0xFF000000)) << c.blend;  // alpha 0 over black
        EXPECT_EQ(at(*image, 500, 554), white) << c.blend;               // alpha 0 over white
    }
}

// The worker's pixels make the page as they are where they fill it, and are placed on white where
// they do not; the page is opaque whatever alpha byte the worker sent.
TEST(HandwrittenPagesRender, TheWorkersPixelsMakeAnOpaquePage) {
    Files files;
    writeRawPdf(files.add("content/c.pdf", "c.pdf"), {{"0 0 612 792", std::nullopt, std::nullopt, ""}});
    struct Case {
        const char* name;
        PdfWorkerProtocol::RenderReply place;
    };
    for (const Case& c : std::vector<Case>{{"filling", {0, 0, 612, 792}}, {"inset", {100, 50, 300, 400}}}) {
        ServerPage p = page("215.9x279.4mm");
        p.contentPath = "content/c.pdf";
        writer::Source source = files.source();
        source.content = [&c](const PdfWorkerProtocol::RenderRequest&) {
            std::string pixels;
            for (int i = 0; i < c.place.width * c.place.height; ++i) pixels.append("\x56\x34\x12\x00", 4);
            return std::optional<PdfWorkerProtocol::RenderedContent>({c.place, std::move(pixels)});
        };
        const auto image = writer::renderPage(p, 612, source);
        ASSERT_TRUE(image) << c.name;
        ASSERT_EQ(image->size(), QSize(612, 792)) << c.name;
        EXPECT_EQ(at(*image, c.place.x + 1, c.place.y + 1), 0xFF123456u) << c.name << std::hex << " " << at(*image, c.place.x + 1, c.place.y + 1);
        EXPECT_EQ(at(*image, c.place.x + c.place.width - 1, c.place.y + c.place.height - 1), 0xFF123456u) << c.name;
        if (c.place.x > 0) {
            EXPECT_EQ(at(*image, 10, 10), white) << c.name;
        }
    }
}

TEST(HandwrittenPagesRender, RasterOnlyWithoutAStrokeFile) {
    Files files;
    QImage raster(20, 20, QImage::Format_ARGB32);
    raster.fill(Qt::transparent);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) raster.setPixel(x, y, 0xFF00FF00);  // green top-left quarter
    files.addImage("hw/r.png", "r.png", raster);
    files.addBytes("hw/empty.json", "empty.json", R"({"strokes":[{"argb":-16777216}]})");
    files.addBytes("hw/bad.json", "bad.json", R"({"strokes":[{"argb":1.5}]})");

    struct Case {
        const char* name;
        std::string handwritePath;
        std::int64_t rotation;
        std::optional<QPoint> green;
    };
    for (const Case& c : std::vector<Case>{{"no stroke file", "", 0, QPoint(20, 20)},
                                           {"stroke file not on disk", "hw/none.json", 0, QPoint(20, 20)},
                                           {"stroke file rejected", "hw/bad.json", 0, QPoint(20, 20)},
                                           {"turns with the page", "", 90, QPoint(120, 20)},
                                           {"stroke file without points", "hw/empty.json", 0, std::nullopt}}) {
        ServerPage p = page("100x100mm", c.rotation);
        p.handwritePath = c.handwritePath;
        p.handwriteRasterPath = "hw/r.png";
        const auto image = writer::renderPage(p, 140, files.source());
        ASSERT_TRUE(image) << c.name;
        if (c.green) {
            EXPECT_TRUE(near(at(*image, c.green->x(), c.green->y()), 0xFF00FF00)) << c.name;
            EXPECT_EQ(at(*image, 140 - c.green->x(), 120), white) << c.name;
        } else {
            EXPECT_EQ(at(*image, 20, 20), white) << c.name;
        }
    }
}

TEST(HandwrittenPagesRender, ContentErrorsAndKinds) {
    Files files;
    writeRawPdf(files.add("content/a.pdf", "upper.PDF"), {{"0 0 612 792", std::nullopt, std::nullopt, "1 0 0 rg 0 0 612 792 re f"}});
    files.addBytes("content/broken.pdf", "broken.pdf", "not a pdf");
    QImage blue(10, 10, QImage::Format_RGB32);
    blue.fill(0xFF0000FF);
    ASSERT_TRUE(blue.save(QString::fromStdString((files.folder() / "noext.png").string()), "PNG"));
    std::filesystem::rename(files.folder() / "noext.png", files.add("content/picture", "picture"));
    files.addBytes("content/text.txt", "text.txt", "hello");

    const auto failure = [&](ServerPage p) -> std::string {
        try {
            writer::renderPage(p, 100, files.source());
        } catch (const APIError& e) {
            EXPECT_EQ(e.kind(), APIError::Kind::invalidResponse);
            return e.detail();
        }
        return "no error";
    };
    ServerPage p = page("215.9x279.4mm");
    p.contentPath = "content/missing.pdf";
    EXPECT_EQ(failure(p), "missing content/missing.pdf");
    p.contentPath = "content/broken.pdf";
    EXPECT_EQ(failure(p), "unreadable content/broken.pdf");
    p.contentPath = "content/text.txt";
    EXPECT_EQ(failure(p), "unreadable content/text.txt");
    p.contentPath = "content/a.pdf";
    p.locationInContent = 1;
    EXPECT_EQ(failure(p), "page 2 not in content/a.pdf");
    p.locationInContent = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(failure(p), "page 9223372036854775808 not in content/a.pdf");
    p.locationInContent = -1;
    EXPECT_EQ(failure(p), "page 0 not in content/a.pdf");

    // ".PDF" is a PDF; a file without an extension is an image.
    p.locationInContent = 0;
    auto image = writer::renderPage(p, 100, files.source());
    ASSERT_TRUE(image);
    EXPECT_TRUE(near(at(*image, 50, 50), 0xFFFF0000));
    p.contentPath = "content/picture";
    image = writer::renderPage(p, 100, files.source());
    ASSERT_TRUE(image);
    EXPECT_TRUE(near(at(*image, 50, 50), 0xFF0000FF));
    // An empty content path leaves the page white.
    p.contentPath.clear();
    image = writer::renderPage(p, 100, files.source());
    ASSERT_TRUE(image);
    EXPECT_EQ(at(*image, 50, 50), white);
}

TEST(HandwrittenPagesRender, ExtremeStrokesStayFinite) {
    Files files;
    files.addBytes("hw/x.json", "x.json", extremeStrokes);
    ServerPage p = page("210x297mm", 270);
    p.handwritePath = "hw/x.json";
    const auto image = writer::renderPage(p, 200, files.source());
    ASSERT_TRUE(image);
    // The widest pen covers the whole page.
    EXPECT_TRUE(near(at(*image, 100, 70), 0xFF000000));
}

// ---- compose

QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

TEST(DocumentThumbnail, ComposesTurnedAtTheContentResolution) {
    QImage content(100, 200, QImage::Format_RGB32);
    content.fill(white);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) content.setPixel(x, y, 0xFFFF0000);  // red top-left corner
    QImage hand(10, 10, QImage::Format_ARGB32);
    hand.fill(0x800000FF);  // half-transparent blue, stretched over everything

    struct Case {
        std::int64_t rotation;
        QSize size;
        QPoint red;
    };
    for (const Case& c : std::vector<Case>{{0, {100, 200}, {2, 2}},
                                           {90, {200, 100}, {197, 2}},
                                           {180, {100, 200}, {97, 197}},
                                           {270, {200, 100}, {2, 97}},
                                           {-90, {100, 200}, {2, 2}}}) {
        const auto image = DocumentThumbnail::compose(png(content), std::nullopt, false, c.rotation);
        ASSERT_TRUE(image) << c.rotation;
        EXPECT_EQ(image->size(), c.size) << c.rotation;
        EXPECT_TRUE(near(at(*image, c.red.x(), c.red.y()), 0xFFFF0000)) << c.rotation;
    }

    const auto multiplied = DocumentThumbnail::compose(png(content), png(hand), true, 0);
    const auto over = DocumentThumbnail::compose(png(content), png(hand), false, 0);
    ASSERT_TRUE(multiplied && over);
    // Over white both give light blue; over red, multiplying leaves no blue.
    EXPECT_TRUE(near(at(*over, 50, 150), qRgb(127, 127, 255), 3));
    EXPECT_TRUE(near(at(*multiplied, 50, 150), qRgb(127, 127, 255), 3));
    EXPECT_TRUE(near(at(*over, 2, 2), qRgb(128, 0, 128), 3));
    EXPECT_TRUE(near(at(*multiplied, 2, 2), qRgb(127, 0, 0), 3));

    EXPECT_EQ(DocumentThumbnail::compose("not an image", std::nullopt, false, 0), std::nullopt);
    const auto withoutHand = DocumentThumbnail::compose(png(content), QByteArray("garbage"), true, 0);
    ASSERT_TRUE(withoutHand);
    EXPECT_EQ(at(*withoutHand, 50, 150), white);
    // Wider than the painter can address: no image rather than a failure.
    QImage strip(40000, 1, QImage::Format_RGB32);
    strip.fill(white);
    EXPECT_EQ(DocumentThumbnail::compose(png(strip), std::nullopt, false, 0), std::nullopt);
}

}  // namespace
