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

#include "APIError.h"
#include "Error.h"
#include "HandwritingFixtures.h"
#include "PdfFixtures.h"
#include "library/DocumentLibraryTestSupport.h"

using namespace pavlune;
using namespace testing_support;
using pavlune::testing::handwriting::PoolBlock;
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

void settle() {
    for (int i = 0; i < 20; ++i) drainEvents();
}

class DocumentLibraryExportTest : public DocumentLibraryTestBase {
protected:
    DocumentLibraryExportTest() {
        // Three pages share one content PDF. Page 1 has strokes; page 2's stroke file is missing
        // on the service, so its raster is fetched; page 3's stroke file has no strokes, so its
        // raster is not.
        const fs::path content = folder.path() / "content.pdf";
        pavlune::testing::handwriting::writeRawPdf(content, {{"0 0 612 792", std::nullopt, std::nullopt, "0 0 1 rg 10 10 50 50 re f"},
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
    EXPECT_TRUE(pavlune::testing::qpdfCheckPasses(destination));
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
    ::setrlimit(RLIMIT_FSIZE, &small);
    const auto tooLarge = failureOf(library->exportPDF(summaryOf("7", 3), destination));
    ::setrlimit(RLIMIT_FSIZE, &saved);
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
