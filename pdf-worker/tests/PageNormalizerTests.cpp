#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QCoreApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include "DiagnosticLog.h"
#include "HostilePdfs.h"
#include "PdfFixtures.h"
#include "pdf/PdfFile.h"
#include "print/DocumentPackageError.h"
#include "package/PageContentBoxNormalizer.h"
#include "package/PageOrientationNormalizer.h"

namespace pavlune {
namespace {

using pdf::Rect;
using testkit::FixturePage;
using testkit::readFile;

ino_t inodeOf(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_ino;
}

std::size_t fileSize(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<std::size_t>(size);
}

std::string bridgeLogSince(std::size_t offset) {
    const auto path = DiagnosticLog::app().logDirectory() / "bridge.log";
    const std::string all = readFile(path);
    return offset <= all.size() ? all.substr(offset) : all;
}

bool hiddenFilesLeft(const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(".")) return true;
    }
    return false;
}

class NormalizerTest : public ::testing::Test {
protected:
    QTemporaryDir dir_;
    std::filesystem::path file(const std::string& name) { return std::filesystem::path(dir_.path().toStdString()) / name; }
};

TEST_F(NormalizerTest, OrientationTable) {
    struct Row {
        const char* name;
        std::string content;
        std::optional<int> rotate;
        std::optional<int> expected;  // the page's rotation afterwards; nothing: untouched
    };
    const std::vector<Row> rows = {
        {"quarter turn, then a fill", "q 0 1 -1 0 612 0 cm 0 0 10 10 re f Q", {}, 90},
        {"other quarter turn, then text", "0 -1 1 0 0 792 cm BT ET", {}, 270},
        {"mirror", "0 1 1 0 0 0 cm 0 0 10 10 re f", {}, {}},
        {"offset far from the sides", "0 1 -1 0 300 0 cm 0 0 10 10 re f", {}, {}},
        {"fill before the turn", "0 0 10 10 re f 0 1 -1 0 612 0 cm 0 0 10 10 re f", {}, {}},
        {"90 + 90", "0 1 -1 0 612 0 cm 0 0 10 10 re f", 90, 180},
        {"90 + 270", "0 -1 1 0 0 792 cm 0 0 10 10 re f", 90, 0},
        {"-90 + 90", "0 1 -1 0 612 0 cm 0 0 10 10 re f", -90, 0},
        {"Q without q resets", "0 1 -1 0 612 0 cm Q 0 0 10 10 re f", {}, {}},
        {"q Q restores the turn", "0 1 -1 0 612 0 cm q 1 0 0 1 5 5 cm Q 0 0 10 10 re f", {}, 90},
        {"BT first counts as drawing", "BT ET 0 1 -1 0 612 0 cm 0 0 10 10 re f", {}, {}},
        {"612 + 15 within tolerance", "0 1 -1 0 627 0 cm 0 0 10 10 re f", {}, 90},
        {"612 + 16 beyond tolerance", "0 1 -1 0 628 0 cm 0 0 10 10 re f", {}, {}},
        {"malformed cm ignored", "0 1 -1 0 612 cm 0 0 10 10 re f", {}, {}},
        {"name operand fails the pop", "0 1 -1 0 /X 0 cm 0 0 10 10 re f", {}, {}},
        {"inline image first", "0 1 -1 0 612 0 cm BI /W 1 /H 1 /BPC 8 /CS /G ID \x01 EI", {}, 90},
        {"form drawn first, not entered", "0 1 -1 0 612 0 cm /X Do", {}, 90},
        {"no drawing at all", "0 1 -1 0 612 0 cm", {}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto path = file("orientation.pdf");
        testkit::writePdf(path, {FixturePage(row.content, row.rotate)});
        const auto before = readFile(path);
        const auto inode = inodeOf(path);
        const auto turned = PageOrientationNormalizer::normalize(path);
        if (!row.expected) {
            EXPECT_TRUE(turned.empty());
            EXPECT_EQ(inodeOf(path), inode);
            EXPECT_EQ(readFile(path), before);
            continue;
        }
        EXPECT_EQ(turned, std::vector<int>{0});
        EXPECT_EQ(pdf::PdfFile::open(path)->rotation(0), *row.expected);
        EXPECT_EQ(testkit::pageContents(path), std::vector<std::string>{row.content});
        EXPECT_TRUE(testkit::qpdfCheckPasses(path));
    }
    EXPECT_FALSE(hiddenFilesLeft(dir_.path().toStdString()));
}

TEST_F(NormalizerTest, OrientationTurnsPagesZeroAndTwoInOneRewrite) {
    const auto path = file("three.pdf");
    const std::string sideways = "0 1 -1 0 612 0 cm 0 0 10 10 re f";
    const std::string upright = "0 0 10 10 re f";
    testkit::writePdf(path, {FixturePage(sideways), FixturePage(upright), FixturePage(sideways)});
    EXPECT_EQ(PageOrientationNormalizer::normalize(path), (std::vector<int>{0, 2}));
    const auto pdf = pdf::PdfFile::open(path);
    EXPECT_EQ(pdf->rotation(0), 90);
    EXPECT_EQ(pdf->rotation(1), 0);
    EXPECT_EQ(pdf->rotation(2), 90);
    EXPECT_EQ(testkit::pageContents(path), (std::vector<std::string>{sideways, upright, sideways}));
    EXPECT_TRUE(testkit::qpdfCheckPasses(path));
}

// Pages that draw one content stream share its walk, not what follows from each page's own boxes:
// the square page is not turned, the page of another size is not cropped.
TEST_F(NormalizerTest, PagesSharingTheirContentAreEachJudgedByTheirBoxes) {
    const auto sideways = file("sideways.pdf");
    testkit::writeSharedContentPages(sideways, "0 1 -1 0 612 0 cm 0 0 10 10 re f",
                                     {"[0 0 612 792]", "[0 0 300 300]", "[0 0 612 792]"});
    EXPECT_EQ(PageOrientationNormalizer::normalize(sideways), (std::vector<int>{0, 2}));
    const auto framed = file("framed.pdf");
    testkit::writeSharedContentPages(framed, "26 0 560 792 re W n 30 30 10 10 re f",
                                     {"[0 0 612 792]", "[0 0 1224 1584]", "[0 0 612 792]"});
    EXPECT_EQ(PageContentBoxNormalizer::normalize(framed), (std::vector<int>{0, 2}));
}

TEST_F(NormalizerTest, NotAPdfGivesNothingFromEither) {
    const auto path = file("text.pdf");
    testkit::writePdf(path, {});
    std::filesystem::resize_file(path, 0);
    { std::FILE* f = std::fopen(path.c_str(), "w"); std::fputs("not a pdf", f); std::fclose(f); }
    EXPECT_TRUE(PageOrientationNormalizer::normalize(path).empty());
    EXPECT_TRUE(PageContentBoxNormalizer::normalize(path).empty());
    EXPECT_EQ(readFile(path), "not a pdf");
}

TEST_F(NormalizerTest, ContentBoxTable) {
    struct Row {
        const char* name;
        std::string content;
        std::optional<Rect> expected;  // the page's boxes afterwards; nothing: untouched
        std::optional<testkit::Box> cropBox = {};
    };
    const std::string inside = " 30 30 10 10 re f";
    const Rect a4Area{26, 0, 560, 792};
    const std::vector<Row> rows = {
        {"A4 area on Letter", "26 0 560 792 re W n" + inside, a4Area},
        {"clip beyond the sheet is intersected", "26 -100 560 992 re W n" + inside, a4Area},
        {"too close to the page's proportions", "10 10 592 772 re W n" + inside, {}},
        {"off centre", "50 0 560 792 re W n" + inside, {}},
        {"no margin", "0 0 612 792 re W n" + inside, {}},
        {"text before the clip", "BT ET 26 0 560 792 re W n" + inside, {}},
        {"two rectangles", "26 0 560 792 re 30 30 5 5 re W n" + inside, {}},
        {"non-rectangular path", "26 0 m 586 0 l 586 792 l 26 792 l h W n" + inside, {}},
        {"clip under a 90 degree turn", "q 0 1 -1 0 612 0 cm 0 26 792 560 re W n 30 30 10 10 re f Q", a4Area},
        {"clip under a 45 degree turn", "0.7071 0.7071 -0.7071 0.7071 300 0 cm 26 0 560 792 re W n" + inside, {}},
        {"Q back past the clip", "q 26 0 560 792 re W n" + inside + " Q 0 0 10 10 re f", {}},
        {"nested clip within 1 point", "q 26 0 560 792 re W n" + inside + " Q q 26 0 561 792 re W n 0 0 612 792 re f Q",
         a4Area},
        {"nested clip 2 points beyond", "q 26 0 560 792 re W n" + inside + " Q q 26 0 562 792 re W n 0 0 612 792 re f Q",
         {}},
        {"state restored to the first drawing's", "26 0 560 792 re W n" + inside + " q 40 40 5 5 re f Q 40 40 5 5 re f",
         a4Area},
        {"state saved before the first drawing", "26 0 560 792 re W n q" + inside + " Q 40 40 5 5 re f", {}},
        {"re W f", "26 0 560 792 re W f" + inside, a4Area},
        {"crop box 1 point smaller", "26 0 560 792 re W n" + inside, {}, testkit::Box{0, 0, 611, 792}},
        {"crop box 0.5 point smaller", "26 0 560 792 re W n" + inside, a4Area,
         testkit::Box{0, 0, 611.5, 792}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto path = file("box.pdf");
        testkit::writePdf(path, {FixturePage(row.content, {}, row.cropBox)});
        const auto before = readFile(path);
        const auto inode = inodeOf(path);
        const auto cropped = PageContentBoxNormalizer::normalize(path);
        if (!row.expected) {
            EXPECT_TRUE(cropped.empty());
            EXPECT_EQ(inodeOf(path), inode);
            EXPECT_EQ(readFile(path), before);
            continue;
        }
        EXPECT_EQ(cropped, std::vector<int>{0});
        const auto pdf = pdf::PdfFile::open(path);
        EXPECT_EQ(pdf->mediaBox(0), *row.expected);
        EXPECT_EQ(pdf->cropBox(0), *row.expected);
        EXPECT_EQ(testkit::pageContents(path), std::vector<std::string>{row.content});
        EXPECT_TRUE(testkit::qpdfCheckPasses(path));
    }
    EXPECT_FALSE(hiddenFilesLeft(dir_.path().toStdString()));
}

// A clip that misses the one in force is unknown; one that only touches it is a zero-width clip,
// which then fails the qualification.
TEST_F(NormalizerTest, DisjointAndTouchingClips) {
    const auto path = file("clips.pdf");
    testkit::writePdf(path, {FixturePage("26 0 560 792 re W n 0 0 10 10 re W n 30 30 1 1 re f"),
                             FixturePage("26 0 560 792 re W n 0 0 26 792 re W n 30 30 1 1 re f")});
    const auto pdf = pdf::PdfFile::open(path);
    EXPECT_FALSE(PageContentBoxNormalizer::enclosingContentClip(*pdf, 0));
    const auto touching = PageContentBoxNormalizer::enclosingContentClip(*pdf, 1);
    ASSERT_TRUE(touching);
    EXPECT_EQ(touching->width, 0);
    EXPECT_FALSE(PageContentBoxNormalizer::qualifies(*touching, pdf->cropBox(1)));
    EXPECT_TRUE(PageContentBoxNormalizer::normalize(path).empty());
}

TEST_F(NormalizerTest, ContentBoxCropsPagesZeroAndTwoAndLogsThem) {
    const auto path = file("three.pdf");
    const std::string eligible = "26 0 560 792 re W n 30 30 10 10 re f";
    const std::string plain = "0 0 10 10 re f";
    testkit::writePdf(path, {FixturePage(eligible), FixturePage(plain), FixturePage(eligible)});
    const auto logOffset = fileSize(DiagnosticLog::app().logDirectory() / "bridge.log");
    EXPECT_EQ(PageContentBoxNormalizer::normalize(path), (std::vector<int>{0, 2}));
    const std::string log = bridgeLogSince(logOffset);
    EXPECT_NE(log.find("Page content box detected page=0 paper=612.00x792.00 content=(26.00,0.00 560.00x792.00)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Page content box detected page=2 paper=612.00x792.00 content=(26.00,0.00 560.00x792.00)"),
              std::string::npos);
    EXPECT_EQ(log.find("page=1"), std::string::npos);
    const auto pdf = pdf::PdfFile::open(path);
    EXPECT_EQ(pdf->mediaBox(1), (Rect{0, 0, 612, 792}));
    EXPECT_EQ(testkit::pageContents(path), (std::vector<std::string>{eligible, plain, eligible}));
    EXPECT_TRUE(testkit::qpdfCheckPasses(path));
}

// The media box both pages inherit from the page tree is set anew on page 1 only.
TEST_F(NormalizerTest, CroppingOnePageLeavesAnInheritedBoxAlone) {
    const auto path = file("inherited.pdf");
    testkit::writePdf(path, {FixturePage("26 0 560 792 re W n 30 30 10 10 re f"), FixturePage("0 0 10 10 re f")},
                      testkit::FixtureOptions(true));
    ASSERT_EQ(pdf::PdfFile::open(path)->mediaBox(1), (Rect{0, 0, 612, 792}));
    EXPECT_EQ(PageContentBoxNormalizer::normalize(path), std::vector<int>{0});
    const auto pdf = pdf::PdfFile::open(path);
    EXPECT_EQ(pdf->mediaBox(0), (Rect{26, 0, 560, 792}));
    EXPECT_EQ(pdf->mediaBox(1), (Rect{0, 0, 612, 792}));
    EXPECT_EQ(pdf->cropBox(1), (Rect{0, 0, 612, 792}));
}

TEST_F(NormalizerTest, InheritedRotationIsTurnedOnOnePageOnly) {
    const auto path = file("rotated.pdf");
    testkit::writePdf(path, {FixturePage("0 1 -1 0 612 0 cm 0 0 10 10 re f"), FixturePage("0 0 10 10 re f")},
                      testkit::FixtureOptions(false, 90));
    ASSERT_EQ(pdf::PdfFile::open(path)->rotation(1), 90);
    EXPECT_EQ(PageOrientationNormalizer::normalize(path), std::vector<int>{0});
    const auto pdf = pdf::PdfFile::open(path);
    EXPECT_EQ(pdf->rotation(0), 180);
    EXPECT_EQ(pdf->rotation(1), 90);
}

// A damaged cross-reference table is repaired, quietly: qpdf's warnings never reach stderr.
TEST_F(NormalizerTest, DamagedFileIsRepairedWithoutWarningsOnStderr) {
    const auto path = file("damaged.pdf");
    testkit::writePdf(path, {FixturePage("0 1 -1 0 612 0 cm 0 0 10 10 re f")});
    std::string bytes = readFile(path);
    const auto xref = bytes.rfind("startxref");
    ASSERT_NE(xref, std::string::npos);
    bytes = bytes.substr(0, xref) + "startxref\n999999\n%%EOF\n";
    { std::FILE* f = std::fopen(path.c_str(), "wb"); std::fwrite(bytes.data(), 1, bytes.size(), f); std::fclose(f); }

    ::testing::internal::CaptureStderr();
    const auto pdf = pdf::PdfFile::open(path);
    const auto turned = PageOrientationNormalizer::normalize(path);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(pdf->pageCount(), 1);
    EXPECT_EQ(turned, std::vector<int>{0});
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(testkit::qpdfCheckPasses(path));
}

// Files this system receives in practice and must leave as they are.
TEST_F(NormalizerTest, RealFilesAreNeverRewritten) {
    const std::filesystem::path manual = "/usr/share/R/doc/manual/R-exts.pdf";
    ASSERT_TRUE(std::filesystem::exists(manual)) << "scripts/setup installs r-doc-pdf";
    const auto copy = file("R-exts.pdf");
    std::filesystem::copy_file(manual, copy);

    const auto landscape = file("landscape.pdf");
    {
        QPdfWriter writer(QString::fromStdString(landscape.string()));
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF()));
        QPainter painter(&writer);
        painter.fillRect(200, 200, 300, 100, Qt::black);
    }
    ASSERT_EQ(pdf::PdfFile::open(landscape)->mediaBox(0).width, 842);
    for (const auto& path : {copy, landscape}) {
        const auto before = readFile(path);
        const auto inode = inodeOf(path);
        EXPECT_TRUE(PageOrientationNormalizer::normalize(path).empty()) << path;
        EXPECT_TRUE(PageContentBoxNormalizer::normalize(path).empty()) << path;
        EXPECT_EQ(inodeOf(path), inode);
        EXPECT_TRUE(readFile(path) == before);
    }
}

}  // namespace
}  // namespace pavlune
