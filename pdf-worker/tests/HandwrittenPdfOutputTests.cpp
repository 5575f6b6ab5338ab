// A three-page export read back by other engines: qpdf checks the structure, poppler's tools
// read the information, the text, the images and the pixels.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include "api/APIError.h"
#include "Error.h"
#include "HandwritingFixtures.h"
#include "PdfFixtures.h"
#include "documents/ServerDocument.h"
#include "handwriting/HandwrittenPdfOutput.h"
#include "pdf/PdfOutput.h"

using namespace pavlune;
using namespace pavlune::testkit::handwriting;

namespace {

struct Output {
    int exitCode = -1;
    QString text;
};

Output run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) return {};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput())};
}

QString qt(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// A point on the output page, y down from the top, as poppler reports positions.
struct Spot {
    double x, y;
};

struct Word {
    double xMin, yMin, xMax, yMax;
};

// The words of one page from `pdftotext -bbox`.
std::map<QString, Word> words(const std::filesystem::path& pdf, int page) {
    const Output out = run("pdftotext", {"-bbox", "-f", QString::number(page), "-l", QString::number(page), qt(pdf), "-"});
    std::map<QString, Word> result;
    static const QRegularExpression word(
        R"re(<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">([^<]*)</word>)re");
    for (auto it = word.globalMatch(out.text); it.hasNext();) {
        const auto m = it.next();
        result[m.captured(5)] = {m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(),
                                 m.captured(4).toDouble()};
    }
    return result;
}

// Pixels of `a` (outside `masked`) whose colour is not found within 2 pixels in `b`: each channel
// must lie within what b's 5 x 5 neighbourhood spans (edges are smoothed differently by each
// engine, so an edge pixel may be any blend of its neighbours), give or take 24.
struct Unmatched {
    int count = 0;
    std::string first;
};
Unmatched unmatchedPixels(const QImage& a, const QImage& b, const std::vector<QRect>& masked) {
    Unmatched unmatched;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (std::any_of(masked.begin(), masked.end(), [&](const QRect& r) { return r.contains(x, y); })) continue;
            int low[3] = {255, 255, 255}, high[3] = {0, 0, 0};
            for (int by = std::max(0, y - 2); by <= std::min(b.height() - 1, y + 2); ++by)
                for (int bx = std::max(0, x - 2); bx <= std::min(b.width() - 1, x + 2); ++bx) {
                    const QRgb p = b.pixel(bx, by);
                    const int channels[3] = {qRed(p), qGreen(p), qBlue(p)};
                    for (int c = 0; c < 3; ++c) {
                        low[c] = std::min(low[c], channels[c]);
                        high[c] = std::max(high[c], channels[c]);
                    }
                }
            const QRgb p = a.pixel(x, y);
            const int channels[3] = {qRed(p), qGreen(p), qBlue(p)};
            bool inside = true;
            for (int c = 0; c < 3; ++c) inside = inside && channels[c] >= low[c] - 24 && channels[c] <= high[c] + 24;
            if (!inside && unmatched.count++ == 0) {
                char text[64];
                std::snprintf(text, sizeof text, "%d,%d: %08x vs %08x", x, y, p, b.pixel(x, y));
                unmatched.first = text;
            }
        }
    }
    return unmatched;
}

class HandwrittenPdfOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Page 1: A4 text and a blue square; page 2: letter text and a red square; page 3: a
        // 300 x 200 crop box of a 400 x 200 page shown turned clockwise, with corner markers.
        writeRawPdf(files.add("content/content.pdf", "content.pdf"),
                    {{"0 0 595.2756 841.8898", std::nullopt, std::nullopt,
                      "BT /F1 24 Tf 72 700 Td (Alpha) Tj ET 0 0 1 rg 400 100 100 100 re f"},
                     {"0 0 612 792", std::nullopt, std::nullopt,
                      "BT /F1 24 Tf 100 100 Td (Bravo) Tj ET 1 0 0 rg 300 400 150 150 re f"},
                     {"0 0 400 200", "100 0 400 200", 90,
                      "BT /F1 18 Tf 150 100 Td (Charlie) Tj ET 1 0 0 rg 100 0 30 30 re f 0 0 1 rg 100 170 30 30 re f "
                      "0 1 0 rg 0 0 50 200 re f"}});
        files.addBytes("hw/1.json", "1.json",
                       strokes("normalized-page",
                               {R"({"argb":-16777216,"radius":0.006,"points":[{"x":0.1,"y":0.5},{"x":0.3,"y":0.45},{"x":0.5,"y":0.6},{"x":0.7,"y":0.5}]})",
                                R"({"argb":4294901760,"radius":0.02,"points":[{"x":0.8,"y":0.2}]})",
                                R"({"argb":2130706687,"radius":0.01,"points":[{"x":0.1,"y":0.9},{"x":0.9,"y":0.9}]})"}));
        files.addBytes("hw/2.json", "2.json",
                       strokes("normalized-width",
                               {R"({"argb":-16776961,"radius":0.01,"points":[{"x":0.2,"y":0.2},{"x":0.8,"y":0.6}]})"}));
        QImage raster(40, 60, QImage::Format_ARGB32);
        raster.fill(Qt::transparent);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) raster.setPixel(x, y, 0xFF00A000);
        files.addImage("hw/3.png", "3.png", raster);

        const std::string json = R"({"title":"Quarterly report 報告","author":"Mac","documentVersion":3,"pages":[
            {"pageIndex":0,"size":"210x297mm","contentPath":"content/content.pdf","locationInContent":0,
             "handwritePath":"hw/1.json","handwriteRasterPath":"hw/1.png"},
            {"pageIndex":1,"size":"215.9x279.4mm","rotation":90,"contentPath":"content/content.pdf",
             "locationInContent":1,"handwritePath":"hw/2.json","handwriteBlendMode":"Multiply"},
            {"pageIndex":2,"size":"200x300mm","rotation":270,"contentPath":"content/content.pdf",
             "locationInContent":2,"handwritePath":"hw/3.json","handwriteRasterPath":"hw/3.png",
             "handwriteBlendMode":"multiply"}]})";
        document.emplace(ServerDocument::parse(json, "1700000000000"));
        pdf = files.folder() / "export.pdf";
    }

    Files files;
    std::optional<ServerDocument> document;
    std::filesystem::path pdf;
};

TEST_F(HandwrittenPdfOutputTest, OtherEnginesReadWhatWasDrawn) {
    worker::writeHandwrittenPdf(*document, files.source(), pdf);
    EXPECT_TRUE(pavlune::testkit::qpdfCheckPasses(pdf));

    const Output info = run("pdfinfo", {"-f", "1", "-l", "3", qt(pdf)});
    ASSERT_EQ(info.exitCode, 0);
    EXPECT_TRUE(info.text.contains(QRegularExpression("Title: +Quarterly report 報告\n"))) << info.text.toStdString();
    EXPECT_TRUE(info.text.contains(QRegularExpression("Author: +Mac\n")));
    EXPECT_TRUE(info.text.contains(QRegularExpression("Creator: +Brelwick\n")));
    EXPECT_TRUE(info.text.contains(QRegularExpression("Pages: +3\n")));
    EXPECT_TRUE(info.text.contains(QRegularExpression("PDF version: +1\\.[4-7]\n")));
    // Each page its output size, unturned.
    for (const QString& size : {QString("1 size: +595.276 x 841.89 pts"), QString("2 size: +792 x 612 pts"),
                                QString("3 size: +850.394 x 566.929 pts")})
        EXPECT_TRUE(info.text.contains(QRegularExpression("Page +" + size))) << size.toStdString();
    EXPECT_EQ(info.text.count(QRegularExpression("rot: +0\n")), 3);

    // Where each text's start lands (y down), worked out by hand:
    //  1: unfitted, unturned: (72, 841.89 - 700);
    //  2: unfitted, turned 90 on a 612-wide page: (100, 612 - 100) y up -> (100, 100) y down;
    //  3: crop-relative (50, 100), shown turned clockwise (100, 250), scaled 2.8346 onto the
    //     200 x 300 mm page (283.46, 708.66), turned 270: (850.39 - 708.66, 283.46) y up.
    const std::vector<std::pair<QString, Spot>> texts{
        {"Alpha", {72, 141.89}}, {"Bravo", {100, 100}}, {"Charlie", {141.73, 566.93 - 283.46}}};
    for (int page = 1; page <= 3; ++page) {
        const auto& [text, spot] = texts[static_cast<std::size_t>(page - 1)];
        const auto found = words(pdf, page);
        ASSERT_TRUE(found.count(text)) << text.toStdString();
        const Word& w = found.at(text);
        EXPECT_TRUE(spot.x >= w.xMin - 4 && spot.x <= w.xMax + 4 && spot.y >= w.yMin - 4 && spot.y <= w.yMax + 4)
            << text.toStdString() << " at " << w.xMin << "," << w.yMin << " " << w.xMax << "," << w.yMax;
    }

    // The raster handwriting is the only image (with its soft mask): content and strokes are
    // vectors.
    const Output images = run("pdfimages", {"-list", qt(pdf)});
    ASSERT_EQ(images.exitCode, 0);
    QStringList rows = images.text.split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(rows.size(), 2);
    rows = rows.mid(2);
    ASSERT_EQ(rows.size(), 2) << images.text.toStdString();
    EXPECT_TRUE(rows[0].contains(QRegularExpression("^ +3 +\\d+ image +40 +60 +rgb ")));
    EXPECT_TRUE(rows[1].contains(QRegularExpression("^ +3 +\\d+ smask +40 +60 +gray ")));

    // Poppler's pixels match the raster back end's within 2 pixels; text is left out, as the two
    // engines substitute different fonts for an unembedded Helvetica.
    for (int page = 1; page <= 3; ++page) {
        const ServerPage& serverPage = document->pages()[static_cast<std::size_t>(page - 1)];
        const auto rendered = HandwrittenPages::renderPage(serverPage, 300, files.source());
        ASSERT_TRUE(rendered);
        const auto prefix = files.folder() / ("page" + std::to_string(page));
        const Output ppm = run("pdftoppm", {"-png", "-singlefile", "-f", QString::number(page), "-l", QString::number(page),
                                            "-scale-to-x", "300", "-scale-to-y", QString::number(rendered->height()),
                                            qt(pdf), qt(prefix)});
        ASSERT_EQ(ppm.exitCode, 0);
        const QImage poppler(qt(prefix) + ".png");
        ASSERT_EQ(poppler.size(), rendered->size()) << page;
        const double scale = 300 / serverPage.outputSizePoints().width();
        std::vector<QRect> textAreas;
        for (const auto& [text, w] : words(pdf, page))
            textAreas.push_back(QRect(QPoint(int(w.xMin * scale) - 3, int(w.yMin * scale) - 3),
                                      QPoint(int(w.xMax * scale) + 3, int(w.yMax * scale) + 3)));
        const QImage ours = rendered->convertToFormat(QImage::Format_RGB32);
        const QImage theirs = poppler.convertToFormat(QImage::Format_RGB32);
        const Unmatched there = unmatchedPixels(ours, theirs, textAreas);
        const Unmatched back = unmatchedPixels(theirs, ours, textAreas);
        EXPECT_EQ(there.count, 0) << "page " << page << " " << there.first;
        EXPECT_EQ(back.count, 0) << "page " << page << " " << back.first;
        // The comparison does see a drawing 4 pixels off.
        EXPECT_GT(unmatchedPixels(ours, theirs.copy(4, 0, theirs.width(), theirs.height()), {}).count, 0);
    }
}

TEST_F(HandwrittenPdfOutputTest, KeepsTheEncodedBytesOfAContentStream) {
    // A content stream long enough that zlib's levels give different bytes, compressed by qpdf
    // at level 1: a writer that decoded and compressed it again would not give the same bytes.
    std::string content = "BT /F1 24 Tf 72 700 Td (Alpha) Tj ET\n";
    for (int i = 0; i < 400; ++i)
        content += "0." + std::to_string(i * 7919 % 1000) + " g " + std::to_string(i * 31 % 500) + " " +
                   std::to_string(i * 17 % 700) + " 3 3 re f\n";
    const auto raw = files.folder() / "long.pdf";
    writeRawPdf(raw, {{"0 0 595.2756 841.8898", std::nullopt, std::nullopt, content}});
    const auto encodedAt = [&](int level, const std::filesystem::path& out) {
        const QStringList arguments{"--object-streams=disable", "--compress-streams=y",
                                    "--compression-level=" + QString::number(level), qt(raw), qt(out)};
        EXPECT_EQ(run("qpdf", arguments).exitCode, 0);
        const Output pages = run("qpdf", {"--show-pages", qt(out)});
        const auto stream = QRegularExpression(R"(page 1: \d+ 0 R\n +content:\n +(\d+) 0 R)").match(pages.text);
        EXPECT_TRUE(stream.hasMatch()) << pages.text.toStdString();
        QProcess show;
        show.start("qpdf", {"--show-object=" + stream.captured(1), "--raw-stream-data", qt(out)});
        EXPECT_TRUE(show.waitForFinished(30000));
        return show.readAllStandardOutput().toStdString();
    };
    const std::string fast = encodedAt(1, files.add("content/content.pdf", "fast.pdf"));
    ASSERT_GT(fast.size(), 100u);
    ASSERT_NE(fast, encodedAt(9, files.folder() / "best.pdf"));

    const auto single = ServerDocument::parse(
        R"({"title":"t","pages":[{"size":"210x297mm","contentPath":"content/content.pdf","handwritePath":"hw/1.json"}]})", "1");
    worker::writeHandwrittenPdf(single, files.source(), pdf);
    EXPECT_NE(pavlune::testkit::readFile(pdf).find(fast), std::string::npos);
    EXPECT_TRUE(words(pdf, 1).count("Alpha"));
    EXPECT_TRUE(pavlune::testkit::qpdfCheckPasses(pdf));
}

TEST_F(HandwrittenPdfOutputTest, FailuresAreReported) {
    // No pages: nothing is created.
    const auto empty = ServerDocument::parse(R"({"title":"t","pages":[]})", "1");
    try {
        worker::writeHandwrittenPdf(empty, files.source(), pdf);
        ADD_FAILURE() << "no error";
    } catch (const APIError& e) {
        EXPECT_EQ(e.detail(), "no pages");
    }
    EXPECT_FALSE(std::filesystem::exists(pdf));

    // A folder that does not exist.
    EXPECT_THROW(worker::writeHandwrittenPdf(*document, files.source(), files.folder() / "none" / "x.pdf"), SystemError);

    // A file-size limit cuts the write short: the failure is reported, not a truncated success.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 2000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    int errnoValue = 0;
    try {
        worker::writeHandwrittenPdf(*document, files.source(), pdf);
    } catch (const SystemError& e) {
        errnoValue = e.errnoValue();
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(errnoValue, EFBIG);
}

TEST(HandwrittenPdfOutput, NumbersAreWrittenFixedWithAPoint) {
    const std::vector<std::pair<double, std::string>> cases{
        {0.5, "0.5"},          {-0.5, "-0.5"},      {2, "2"},
        {1e6, "1000000"},      {1.0 / 3, "0.333333"}, {-1e-9, "0"},
        {595.2755905511812, "595.275591"}, {std::numeric_limits<double>::infinity(), "0"},
        {1e22, "1" + std::string(22, '0')},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(pdf::numberText(value), text) << value;
}

TEST(HandwrittenPdfOutput, ExtremeStrokesAreWrittenAsPlainNumbers) {
    Files files;
    files.addBytes("hw/x.json", "x.json", extremeStrokes);
    const auto out = files.folder() / "x.pdf";
    std::string json = R"({"title":"x","pages":[{"size":"210x297mm","rotation":270,"handwritePath":"hw/x.json"}]})";
    worker::writeHandwrittenPdf(ServerDocument::parse(json, "1"), files.source(), out);
    EXPECT_TRUE(pavlune::testkit::qpdfCheckPasses(out));
    // Every number in the uncompressed content is plain: no exponent, no "inf" or "nan".
    QProcess qpdf;
    qpdf.start("qpdf", {"--qdf", "--object-streams=disable", QString::fromStdString(out.string()), "-"});
    ASSERT_TRUE(qpdf.waitForFinished(30000));
    const QString qdf = QString::fromLatin1(qpdf.readAllStandardOutput());
    const auto from = qdf.indexOf("%% Contents for page 1");
    ASSERT_GE(from, 0);
    const QString text = qdf.mid(from, qdf.indexOf("endstream", from) - from);
    ASSERT_TRUE(text.contains(" re f"));
    const auto plain = QRegularExpression("[0-9]e[-+]?[0-9]|inf|nan").match(text);
    EXPECT_FALSE(plain.hasMatch()) << text.mid(plain.capturedStart() - 40, 80).toStdString();
}

}  // namespace
