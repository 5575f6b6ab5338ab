// Previews, full page renders and thumbnails through the library: what each fetches, and the
// thumbnail cache file (written once, replaced when unreadable, not written after clearCache).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <QBuffer>
#include <QImage>

#include "api/APIError.h"
#include "HandwritingFixtures.h"
#include "library/DocumentLibraryTestSupport.h"

using namespace pavlune;
using namespace testing_support;
using pavlune::testkit::handwriting::PoolBlock;
using pavlune::testkit::handwriting::near;
namespace fs = std::filesystem;

namespace {

std::string pngOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

std::string filled(QRgb colour, int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    return pngOf(image);
}


class DocumentLibraryImagesTest : public DocumentLibraryTestBase {
protected:
    DocumentLibraryImagesTest() {
        storage[storageKey("7", "thumb/c1.png")] = filled(0xFFFFFFFF, 100, 200);
        storage[storageKey("7", "thumb/h1.png")] = filled(0x80FF0000, 10, 10);
        const fs::path content = folder.path() / "content.pdf";
        pavlune::testkit::handwriting::writeRawPdf(
            content, {{"0 0 595.2756 841.8898", std::nullopt, std::nullopt, "0 0 1 rg 0 0 595 842 re f"}});
        storage[storageKey("7", "content/content.pdf")] = readFile(content);
        storage[storageKey("7", "hw/empty.json")] = R"({"strokes":[]})";
        storage[storageKey("7", "hw/r.png")] = filled(0xFF00FF00, 10, 10);
        documents["7"] = Json{{"title", "Report"},
                              {"documentVersion", 3},
                              {"pages",
                               {{{"pageIndex", 0}, {"size", "210x297mm"}, {"rotation", 90}, {"contentPath", "content/content.pdf"},
                                 {"contentThumbnailPath", "thumb/c1.png"}, {"handwriteThumbnailPath", "thumb/h1.png"},
                                 {"handwriteBlendMode", "Multiply"}}}}}
                             .dump();
    }

    ServerDocument document() { return runTask(library->document(summaryOf("7", 3), false)); }
    ServerPage firstPage() { return document().pages().front(); }
    fs::path thumbnailFile() const { return root / "thumbs" / "7" / "v3.png"; }
};

}  // namespace

TEST_F(DocumentLibraryImagesTest, PreviewComposesBothThumbnailsTurned) {
    const auto preview = runTask(library->pagePreview(document(), firstPage()));
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->size(), QSize(200, 100));  // turned by 90
    // White multiplied by half-transparent red.
    EXPECT_TRUE(near(preview->pixel(50, 50), qRgb(255, 127, 127), 3)) << std::hex << preview->pixel(50, 50);

    // Without a handwriting thumbnail on the service: the content alone.
    storage.erase(storageKey("7", "thumb/h1.png"));
    ServerPage other = firstPage();
    other.handwriteThumbnailPath = "thumb/h2.png";
    const auto plain = runTask(library->pagePreview(document(), other));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->pixel(50, 50), 0xFFFFFFFF);

    // Any other failure of that download fails the preview.
    other.handwriteThumbnailPath = "thumb/h3.png";
    failFirst(storageKey("7", "thumb/h3.png"), {500});
    EXPECT_THROW(runTask(library->pagePreview(document(), other)), APIError);

    // No content thumbnail: nothing, and nothing fetched.
    const std::size_t before = storageRequests();
    other.contentThumbnailPath.clear();
    EXPECT_EQ(runTask(library->pagePreview(document(), other)), std::nullopt);
    EXPECT_EQ(storageRequests(), before);
}

TEST_F(DocumentLibraryImagesTest, RenderFetchesTheRasterOnlyWithoutAUsableStrokeFile) {
    ServerPage page = firstPage();
    page.rotation = 0;
    page.handwriteBlendMode = "alpha";
    page.handwriteRasterPath = "hw/r.png";
    page.handwritePath = "hw/empty.json";
    auto image = runTask(library->renderPage(document(), page, 1000));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(1000, 1414));
    EXPECT_TRUE(near(image->pixel(500, 700), 0xFF0000FF));
    EXPECT_EQ(countOf(storageKey("7", "hw/r.png")), 0u);

    // A stroke file missing on the service: the raster is fetched and drawn.
    page.handwritePath = "hw/missing.json";
    image = runTask(library->renderPage(document(), page, 100));
    ASSERT_TRUE(image);
    EXPECT_EQ(countOf(storageKey("7", "hw/r.png")), 1u);
    EXPECT_TRUE(near(image->pixel(50, 70), 0xFF00FF00));

    // No content path: no content fetched, a white page.
    page.contentPath.clear();
    page.handwriteRasterPath.clear();
    const std::size_t before = countOf(storageKey("7", "content/content.pdf"));
    image = runTask(library->renderPage(document(), page, 100));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixel(50, 70), 0xFFFFFFFF);
    EXPECT_EQ(countOf(storageKey("7", "content/content.pdf")), before);
    EXPECT_EQ(runTask(library->renderPage(document(), page, 0)), std::nullopt);
}

TEST_F(DocumentLibraryImagesTest, ThumbnailIsCachedPerVersion) {
    const auto first = runTask(library->thumbnail(summaryOf("7", 3)));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), QSize(200, 100));
    ASSERT_TRUE(fs::exists(thumbnailFile()));
    EXPECT_EQ(QImage(QString::fromStdString(thumbnailFile().string())).size(), QSize(200, 100));

    // A second call reads the file: no request at all.
    const std::size_t requests = transport->requests.size();
    const auto second = runTask(library->thumbnail(summaryOf("7", 3)));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->size(), QSize(200, 100));
    EXPECT_EQ(transport->requests.size(), requests);

    // A cache file holding no image is composed again and replaced.
    std::ofstream(thumbnailFile(), std::ios::trunc) << "garbage";
    ASSERT_TRUE(runTask(library->thumbnail(summaryOf("7", 3))));
    EXPECT_FALSE(QImage(QString::fromStdString(thumbnailFile().string())).isNull());
    // No temporary file is left beside it.
    EXPECT_EQ(treeOf(thumbnailFile().parent_path()), std::vector<std::string>{"v3.png"});
}

// The cache file is read on the pool, never on the main thread: here it is a pipe, whose opening
// waits until a writer opens it too. The main thread keeps turning meanwhile and is that writer;
// a pipe is no thumbnail, so one is composed and stored in its place.
TEST_F(DocumentLibraryImagesTest, TheThumbnailCacheFileIsReadOffTheMainThread) {
    (void)document();  // the document first: the cache file is all the thumbnail waits for then
    fs::create_directories(thumbnailFile().parent_path());
    ASSERT_EQ(::mkfifo(thumbnailFile().c_str(), 0600), 0);

    // Should the main thread open it, nobody would: this writer ends that wait so the test fails
    // instead of hanging.
    std::mutex lock;
    std::condition_variable wake;
    bool done = false;
    std::atomic<bool> rescued{false};
    std::thread rescuer([&] {
        std::unique_lock guard(lock);
        if (wake.wait_for(guard, std::chrono::seconds(30), [&] { return done; })) return;
        rescued = true;
        const int end = ::open(thumbnailFile().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (end >= 0) ::close(end);
    });

    QCoro::Task<std::optional<QImage>> pending = library->thumbnail(summaryOf("7", 3));
    // Opening a pipe's writing end without waiting works only while a reader holds it open.
    const bool opened = settleUntil([&] {
        const int writer = ::open(thumbnailFile().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0) return false;
        ::close(writer);
        return true;
    });
    {
        std::lock_guard guard(lock);
        done = true;
    }
    wake.notify_one();
    rescuer.join();
    ASSERT_FALSE(rescued) << "the cache file was opened on the main thread";
    EXPECT_TRUE(opened);

    const auto image = runTask(std::move(pending));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(200, 100));
    EXPECT_TRUE(fs::is_regular_file(thumbnailFile()));
    EXPECT_EQ(QImage(QString::fromStdString(thumbnailFile().string())).size(), QSize(200, 100));
}

TEST_F(DocumentLibraryImagesTest, ThumbnailAfterClearCacheIsReturnedButNotWritten) {
    std::optional<QCoro::Task<std::optional<QImage>>> pending;
    // The document and its files first: their writes go through the pool too.
    const ServerDocument document = runTask(library->document(summaryOf("7", 3), false));
    ASSERT_TRUE(runTask(library->pagePreview(document, document.pages().front())));
    {
        // Composition waits on the pool while the cache is cleared.
        PoolBlock block;
        pending.emplace(library->thumbnail(summaryOf("7", 3)));
        settle();
        ASSERT_EQ(countOf(storageKey("7", "thumb/c1.png")), 1u);
        library->clearCache();
    }
    const auto image = runTask(std::move(*pending));
    ASSERT_TRUE(image);
    EXPECT_FALSE(fs::exists(thumbnailFile()));
}

TEST_F(DocumentLibraryImagesTest, NoThumbnailWithoutAFirstPageThumbnail) {
    documents["8"] = R"({"documentVersion":1,"pages":[]})";
    documents["9"] = R"({"documentVersion":1,"pages":[{"size":"210x297mm","handwriteThumbnailPath":"thumb/h1.png"}]})";
    EXPECT_EQ(runTask(library->thumbnail(summaryOf("8", 1))), std::nullopt);
    EXPECT_EQ(runTask(library->thumbnail(summaryOf("9", 1))), std::nullopt);
    EXPECT_EQ(storageRequests(), 0u);
    EXPECT_FALSE(fs::exists(root / "thumbs"));
}
