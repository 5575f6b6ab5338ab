// The PDF export through the library: what is fetched (once each, rasters only where strokes
// fail), the ".part" file and the destination on success and on failure, the log line, and
// clearCache during a download or during the write.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>

#include <QBuffer>
#include <QImage>

#include "api/APIError.h"
#include "Error.h"
#include "HandwritingFixtures.h"
#include "LatenessProbe.h"
#include "PdfFixtures.h"
#include "library/DocumentLibraryTestSupport.h"
#include "pdfclient/PdfWorkerQueue.h"

using namespace pavlune;
using namespace testing_support;
using pavlune::testkit::handwriting::PoolBlock;
namespace fs = std::filesystem;

namespace {

std::string pngBytes(QRgb colour, int width = 20, int height = 20) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}


class DocumentLibraryExportTest : public DocumentLibraryTestBase {
protected:
    DocumentLibraryExportTest() {
        // Three pages share one content PDF. Page 1 has strokes; page 2's stroke file is missing
        // on the service, so its raster is fetched; page 3's stroke file has no strokes, so its
        // raster is not.
        const fs::path content = folder.path() / "content.pdf";
        pavlune::testkit::handwriting::writeRawPdf(content, {{"0 0 612 792", std::nullopt, std::nullopt, "0 0 1 rg 10 10 50 50 re f"},
                                                             {"0 0 612 792", std::nullopt, std::nullopt, "1 0 0 rg 10 10 50 50 re f"},
                                                             {"0 0 612 792", std::nullopt, std::nullopt, "0 1 0 rg 10 10 50 50 re f"}});
        storage[storageKey("7", "content/content.pdf")] = readFile(content);
        storage[storageKey("7", "hw/1.json")] =
            R"({"coordinateSystem":"normalized-page","strokes":[{"argb":-16777216,"radius":0.01,"points":[{"x":0.2,"y":0.2},{"x":0.8,"y":0.8}]}]})";
        storage[storageKey("7", "hw/2.png")] = pngBytes(0x8000FF00);
        storage[storageKey("7", "hw/3.json")] = R"({"strokes":[]})";
        storage[storageKey("7", "hw/3.png")] = pngBytes(0xFFFF0000);
        documents["7"] = Json{{"title", "Report"},
                              {"documentVersion", 3},
                              {"pages",
                               {{{"pageIndex", 0}, {"size", "215.9x279.4mm"}, {"contentPath", "content/content.pdf"},
                                 {"locationInContent", 0}, {"handwritePath", "hw/1.json"}, {"handwriteRasterPath", "hw/1.png"}},
                                {{"pageIndex", 1}, {"size", "215.9x279.4mm"}, {"rotation", 90}, {"contentPath", "content/content.pdf"},
                                 {"locationInContent", 1}, {"handwritePath", "hw/2.json"}, {"handwriteRasterPath", "hw/2.png"}},
                                {{"pageIndex", 2}, {"size", "215.9x279.4mm"}, {"contentPath", "content/content.pdf"},
                                 {"locationInContent", 2}, {"handwritePath", "hw/3.json"}, {"handwriteRasterPath", "hw/3.png"}}}}}
                             .dump();
        fs::create_directories(out);
    }

    std::vector<std::string> outEntries() const { return treeOf(out); }
    std::string appLog() const { return readFile(folder.path() / "logs" / "app.log"); }

    fs::path out = folder.path() / "out";
    fs::path destination = out / "Report.pdf";
};

}  // namespace

TEST_F(DocumentLibraryExportTest, FetchesEachFileOnceAndRastersOnlyWhereStrokesFail) {
    const ServerDocument exported = runTask(library->exportPDF(summaryOf("7", 3), destination));
    EXPECT_EQ(exported.pages().size(), 3u);
    EXPECT_EQ(countOf(storageKey("7", "content/content.pdf")), 1u);
    EXPECT_EQ(countOf(storageKey("7", "hw/1.json")), 1u);
    EXPECT_EQ(countOf(storageKey("7", "hw/2.json")), 1u);  // 404
    EXPECT_EQ(countOf(storageKey("7", "hw/2.png")), 1u);
    EXPECT_EQ(countOf(storageKey("7", "hw/3.png")), 0u);
    EXPECT_EQ(countOf(storageKey("7", "hw/1.png")), 0u);
    EXPECT_EQ(countOf("GET /documents/7"), 1u);

    EXPECT_EQ(outEntries(), std::vector<std::string>{"Report.pdf"});
    EXPECT_TRUE(pavlune::testkit::qpdfCheckPasses(destination));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(static_cast<mode_t>(fs::status(destination).permissions() & fs::perms::all), 0666 & ~mask);

    const std::string log = appLog();
    EXPECT_NE(log.find("Document exported docID=7 pages=3"), std::string::npos) << log;
    EXPECT_EQ(log.find("Document exported"), log.rfind("Document exported"));

    // Read afresh each time; the files come from the cache now.
    runTask(library->exportPDF(summaryOf("7", 3), destination));
    EXPECT_EQ(countOf("GET /documents/7"), 2u);
    EXPECT_EQ(countOf(storageKey("7", "content/content.pdf")), 1u);
}

TEST_F(DocumentLibraryExportTest, AFailureLeavesTheDestinationAsItWas) {
    std::ofstream(destination) << "OLD";

    // A content file the service does not have.
    storage.erase(storageKey("7", "content/content.pdf"));
    const auto missing = failureOf(library->exportPDF(summaryOf("7", 3), destination));
    EXPECT_THROW(std::rethrow_exception(missing), APIError);
    EXPECT_EQ(readFile(destination), "OLD");
    EXPECT_EQ(outEntries(), std::vector<std::string>{"Report.pdf"});

    // A file-size limit cuts the write short (the files are cached first, so only the PDF hits it).
    storage[storageKey("7", "content/content.pdf")] =
        readFile(folder.path() / "content.pdf");
    const fs::path elsewhere = folder.path() / "first.pdf";
    runTask(library->exportPDF(summaryOf("7", 3), elsewhere));
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{1000, saved.rlim_max};
    // The PDF worker writes the file: the next one started inherits the limit.
    pavlune::PdfWorkerQueue::shared().stop();
    ::setrlimit(RLIMIT_FSIZE, &small);
    const auto tooLarge = failureOf(library->exportPDF(summaryOf("7", 3), destination));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    pavlune::PdfWorkerQueue::shared().stop();
    std::signal(SIGXFSZ, previous);
    try {
        std::rethrow_exception(tooLarge);
    } catch (const SystemError& error) {
        EXPECT_EQ(error.errnoValue(), EFBIG);
    } catch (...) {
        ADD_FAILURE() << "not a SystemError";
    }
    EXPECT_EQ(readFile(destination), "OLD");
    EXPECT_EQ(outEntries(), std::vector<std::string>{"Report.pdf"});
    // Only the one export that succeeded was logged.
    const std::string log = appLog();
    EXPECT_EQ(log.find("Document exported"), log.rfind("Document exported"));

    // A document without pages: nothing fetched, nothing written.
    documents["8"] = R"({"title":"Empty","documentVersion":1,"pages":[]})";
    const std::size_t before = storageRequests();
    const auto empty = failureOf(library->exportPDF(summaryOf("8", 1), destination));
    try {
        std::rethrow_exception(empty);
    } catch (const APIError& error) {
        EXPECT_EQ(error.detail(), "no pages");
    }
    EXPECT_EQ(storageRequests(), before);
    EXPECT_EQ(readFile(destination), "OLD");
    EXPECT_EQ(outEntries(), std::vector<std::string>{"Report.pdf"});
}

TEST_F(DocumentLibraryExportTest, ClearCacheDuringADownloadOrTheWriteFailsTheExport) {
    // During a download.
    gate(storageKey("7", "content/content.pdf"));
    auto duringDownload = library->exportPDF(summaryOf("7", 3), destination);
    settle();
    library->clearCache();
    gate(storageKey("7", "content/content.pdf")).open();
    EXPECT_THROW(runTask(std::move(duringDownload)), std::exception);
    EXPECT_TRUE(outEntries().empty());

    // During the write: the pool is held until clearCache has run.
    std::optional<QCoro::Task<ServerDocument>> duringWrite;
    {
        PoolBlock block;
        duringWrite.emplace(library->exportPDF(summaryOf("7", 3), destination));
        settle();
        library->clearCache();
    }
    EXPECT_THROW(runTask(std::move(*duringWrite)), CancellationError);
    EXPECT_TRUE(outEntries().empty());
    EXPECT_EQ(appLog().find("Document exported"), std::string::npos);
}

namespace {

// Lines that are only the stroke operator, in the page's content.
int strokeOperators(const std::string& content) {
    int count = 0;
    std::size_t at = 0;
    while ((at = content.find("\nS\n", at)) != std::string::npos) {
        ++count;
        at += 2;
    }
    return count;
}

// A stroke file of `strokes` strokes of `points` points, in normalized page coordinates.
std::string strokeFile(int strokes, int points) {
    Json list = Json::array();
    for (int s = 0; s < strokes; ++s) {
        Json line = Json::array();
        for (int p = 0; p < points; ++p)
            line.push_back({{"x", 0.05 + 0.9 * p / points}, {"y", 0.05 + 0.9 * ((s * 37 + p * 11) % 100) / 100.0}});
        list.push_back({{"argb", -16777216}, {"radius", 0.002}, {"points", line}});
    }
    return Json{{"coordinateSystem", "normalized-page"}, {"strokes", list}}.dump();
}

}  // namespace

TEST_F(DocumentLibraryExportTest, TheVersionReadStaysUntilTheExportOrRenderEnds) {
    const auto fetchVersion4 = [&] {
        Json property = Json::parse(documents["7"]);
        property["documentVersion"] = 4;
        documents["7"] = property.dump();
        runTask(library->document(summaryOf("7", 4), true));
    };

    // An export held at the raster fetch, after its content and stroke files are on disk.
    gate(storageKey("7", "hw/2.png"));
    auto exporting = library->exportPDF(summaryOf("7", 3), destination);
    ASSERT_TRUE(settleUntil([&] { return countOf(storageKey("7", "hw/2.png")) == 1; }));
    fetchVersion4();
    EXPECT_TRUE(fs::exists(root / "7" / "v3" / "files" / "hw" / "1.json"));
    gate(storageKey("7", "hw/2.png")).open();
    runTask(std::move(exporting));
    const std::vector<std::string> pages = pavlune::testkit::pageContents(destination);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(strokeOperators(pages[0]), 1) << pages[0];
    // Released: the version nobody reads any more goes.
    EXPECT_TRUE(settleUntil([&] { return !fs::exists(root / "7" / "v3"); }));
    EXPECT_TRUE(fs::exists(root / "7" / "v4" / "property.json"));

    // A render of version 4 held at its stroke file while version 5 is read.
    const ServerDocument version4 = runTask(library->document(summaryOf("7", 4), false));
    gate(storageKey("7", "hw/1.json"));
    auto rendering = library->renderPage(version4, version4.pages().front(), 120);
    ASSERT_TRUE(settleUntil([&] { return countOf(storageKey("7", "hw/1.json")) == 2; }));
    Json property = Json::parse(documents["7"]);
    property["documentVersion"] = 5;
    documents["7"] = property.dump();
    runTask(library->document(summaryOf("7", 5), true));
    EXPECT_TRUE(fs::exists(root / "7" / "v4" / "files" / "content" / "content.pdf"));
    gate(storageKey("7", "hw/1.json")).open();
    const auto image = runTask(std::move(rendering));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 120);
    EXPECT_TRUE(settleUntil([&] { return !fs::exists(root / "7" / "v4"); }));
}

TEST_F(DocumentLibraryExportTest, AFileGoneFromTheCacheMidwayFailsTheExport) {
    struct Case {
        const char* heldAt;   // the server path whose download is held
        const char* removed;  // the local copy removed meanwhile
    };
    // A stroke file gone before it is decoded; a content file gone before the PDF is written.
    const Case cases[] = {{"content/content.pdf", "hw/1.json"}, {"hw/2.png", "content/content.pdf"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.removed);
        runTask(library->clearCache());
        gates.clear();
        gate(storageKey("7", c.heldAt));
        auto exporting = library->exportPDF(summaryOf("7", 3), destination);
        const fs::path local = root / "7" / "v3" / "files" / c.removed;
        ASSERT_TRUE(settleUntil([&] { return fs::exists(local) && countOf(storageKey("7", c.heldAt)) > 0; }));
        fs::remove(local);
        gate(storageKey("7", c.heldAt)).open();
        try {
            runTask(std::move(exporting));
            ADD_FAILURE() << "exported without " << c.removed;
        } catch (const APIError& error) {
            EXPECT_EQ(error.detail(), std::string("missing ") + c.removed);
        }
        EXPECT_TRUE(outEntries().empty());
    }
}

TEST_F(DocumentLibraryExportTest, FiftyPagesWithStrokesNeverHoldTheMainThread) {
    Json pages = Json::array();
    const std::string strokes = strokeFile(30, 120);
    for (int i = 0; i < 50; ++i) {
        const std::string path = "hw/p" + std::to_string(i) + ".json";
        storage[storageKey("7", path)] = strokes;
        pages.push_back({{"pageIndex", i}, {"size", "215.9x279.4mm"}, {"contentPath", "content/content.pdf"},
                         {"locationInContent", i % 3}, {"handwritePath", path}});
    }
    documents["7"] = Json{{"title", "Report"}, {"documentVersion", 3}, {"pages", pages}}.dump();

    LatenessProbe probe;
    const ServerDocument exported = runTask(library->exportPDF(summaryOf("7", 3), destination));
    // Decoding these files on the main thread holds it for seconds; the bound leaves room for a
    // loaded machine (bench/library_export_lateness_bench measures the real figure).
    EXPECT_LE(probe.worst(), std::chrono::seconds(1)) << "the main thread was held";
    const std::vector<std::string> contents = pavlune::testkit::pageContents(destination);
    ASSERT_EQ(contents.size(), 50u);
    for (const std::string& content : contents) EXPECT_EQ(strokeOperators(content), 30);
}
