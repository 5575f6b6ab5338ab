#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <QThreadPool>
#include <QTemporaryDir>

#include "DiagnosticLog.h"
#include "Error.h"
#include "Localization.h"
#include "PdfFixtures.h"
#include "RunTask.h"
#include "package/PackagePages.h"
#include "package/PageOrientationNormalizer.h"
#include "pdf/PdfFile.h"
#include "print/DocumentIDAllocator.h"
#include "print/DocumentPackage.h"
#include "print/DocumentPackageError.h"
#include "print/PrintJournal.h"
#include "pdfclient/PackageFolder.h"
#include "pdfclient/PdfWorkerQueue.h"

namespace pavlune {
namespace {

using namespace std::chrono_literals;
using testkit::FixturePage;
using testkit::readFile;
using testing_support::runTask;

const testkit::Box a4{0, 0, 595.276, 841.89};
const auto now = std::chrono::system_clock::time_point(1'700'000'000'123ms);

FixturePage sized(testkit::Box box, std::optional<int> rotate = {}, std::string content = "") {
    FixturePage page(std::move(content), rotate);
    page.mediaBox = box;
    return page;
}

std::string bridgeLogSince(std::size_t offset) {
    const std::string all = readFile(DiagnosticLog::app().logDirectory() / "bridge.log");
    return offset <= all.size() ? all.substr(offset) : all;
}

std::size_t bridgeLogSize() { return readFile(DiagnosticLog::app().logDirectory() / "bridge.log").size(); }

// The builder's PDF work done here rather than in the worker, with passes a test can break.
DocumentPackage::PdfWork inProcess(const worker::PackagePages::Passes& passes) {
    DocumentPackage::PdfWork work;
    work.countPages = [](std::filesystem::path pdf) -> QCoro::Task<int> {
        co_return worker::PackagePages::countPages(pdf);
    };
    work.pages = [passes](std::filesystem::path root) -> QCoro::Task<DocumentPackage::PageWork> {
        // The package folder's files as the application's client hands them to the worker.
        PackageFolder folder(root);
        auto pages = worker::PackagePages::build(folder.content(), folder.normalized(), folder.thumbnails(), passes);
        folder.finish(pages);
        co_return pages;
    };
    return work;
}

bool isOpaqueWhite(QRgb pixel) { return qAlpha(pixel) == 255 && qRed(pixel) == 255 && qGreen(pixel) == 255 && qBlue(pixel) == 255; }
bool isBlack(QRgb pixel) { return qRed(pixel) < 16 && qGreen(pixel) < 16 && qBlue(pixel) < 16; }

class DocumentPackageTest : public ::testing::Test {
protected:
    QTemporaryDir dir_;
    std::filesystem::path root() { return dir_.path().toStdString(); }
    std::filesystem::path work() { return root() / "work"; }
};

TEST_F(DocumentPackageTest, ThumbnailAndSizeTable) {
    struct Row {
        const char* name;
        FixturePage page;
        int width;
        int height;
        const char* size;
    };
    const std::vector<Row> rows = {
        {"A4", sized(a4), 283, 400, "210.0x297.0mm"},
        {"Letter", sized({0, 0, 612, 792}), 309, 400, "215.9x279.4mm"},
        {"landscape A4", sized({0, 0, 841.89, 595.276}), 400, 283, "297.0x210.0mm"},
        {"1 x 1000 points", sized({0, 0, 1, 1000}), 1, 400, "0.4x352.8mm"},
        {"A4 turned by -90", sized(a4, -90), 400, 283, "297.0x210.0mm"},
        {"A4 turned by 180", sized(a4, 180), 283, 400, "210.0x297.0mm"},
        {"crop box inside the media box", FixturePage("", {}, testkit::Box{0, 0, 300, 792}), 152, 400,
         "105.8x279.4mm"},
    };
    std::vector<FixturePage> pages;
    for (const auto& row : rows) pages.push_back(row.page);
    const auto pdf = root() / "sizes.pdf";
    testkit::writePdf(pdf, pages);

    const auto package = runTask(DocumentPackage::build(pdf, "sizes", work(), now));
    ASSERT_EQ(package.properties.pages.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(package.properties.pages[i].size, rows[i].size);
        const QImage image(QString::fromStdString((package.rootDirectory / package.properties.pages[i].contentThumbnailPath).string()));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), rows[i].width);
        EXPECT_EQ(image.height(), rows[i].height);
        EXPECT_FALSE(image.hasAlphaChannel());
        for (const QPoint corner : {QPoint(0, 0), QPoint(image.width() - 1, 0), QPoint(0, image.height() - 1),
                                    QPoint(image.width() - 1, image.height() - 1)}) {
            EXPECT_TRUE(isOpaqueWhite(image.pixel(corner))) << corner.x() << "," << corner.y();
        }
    }
}

// A black square at the lower left of the unrotated page is at the top left once /Rotate 90 is applied.
TEST_F(DocumentPackageTest, ThumbnailShowsThePageAsDisplayed) {
    const auto pdf = root() / "square.pdf";
    const std::string square = "0 0 0 rg 0 0 200 200 re f";
    testkit::writePdf(pdf, {sized({0, 0, 612, 792}, {}, square), sized({0, 0, 612, 792}, 90, square)});
    const auto package = runTask(DocumentPackage::build(pdf, "square", work(), now));
    const QImage upright(QString::fromStdString((package.rootDirectory / "thumbnail/0.png").string()));
    const QImage turned(QString::fromStdString((package.rootDirectory / "thumbnail/1.png").string()));
    ASSERT_EQ(upright.size(), QSize(309, 400));
    ASSERT_EQ(turned.size(), QSize(400, 309));
    EXPECT_TRUE(isBlack(upright.pixel(10, 390)));
    EXPECT_TRUE(isOpaqueWhite(upright.pixel(10, 10)));
    EXPECT_TRUE(isBlack(turned.pixel(10, 10)));
    EXPECT_TRUE(isOpaqueWhite(turned.pixel(10, 300)));
    EXPECT_TRUE(isOpaqueWhite(turned.pixel(390, 10)));
}

TEST_F(DocumentPackageTest, PackageHoldsEveryPageAndItsPaths) {
    const auto pdf = root() / "twelve.pdf";
    std::vector<FixturePage> pages(12, sized(a4));
    testkit::writePdf(pdf, pages);
    const auto package = runTask(DocumentPackage::build(pdf, " Report/2026 ", work(), now));

    EXPECT_EQ(package.rootDirectory, work() / std::to_string(package.documentID));
    EXPECT_EQ(package.properties.pageCount, 12);
    EXPECT_EQ(package.properties.title, "Report/2026");
    EXPECT_EQ(package.properties.createdTime, 1'700'000'000);
    EXPECT_TRUE(package.properties.fileVersions.empty());
    EXPECT_EQ(DocumentProperties::decode(package.propertyJSON), package.properties);
    std::vector<std::string> expected = {"content/content.pdf"};
    for (const char* n : {"0", "1", "10", "11", "2", "3", "4", "5", "6", "7", "8", "9"})
        expected.push_back(std::string("thumbnail/") + n + ".png");
    EXPECT_EQ(package.referencedPaths, expected);
    for (const auto& path : package.referencedPaths) EXPECT_TRUE(std::filesystem::is_regular_file(package.rootDirectory / path)) << path;
    EXPECT_EQ(readFile(package.rootDirectory / "content/content.pdf"), readFile(pdf));
}

TEST_F(DocumentPackageTest, NormalisesTheCopyAndLogsTurnedPages) {
    const auto pdf = root() / "sideways.pdf";
    const std::string sideways = "0 1 -1 0 612 0 cm 0 0 10 10 re f";
    testkit::writePdf(pdf, {FixturePage(sideways), FixturePage("0 0 10 10 re f"), FixturePage(sideways)});
    const auto original = readFile(pdf);
    const auto offset = bridgeLogSize();
    const auto package = runTask(DocumentPackage::build(pdf, "t", work(), now));
    EXPECT_NE(bridgeLogSince(offset).find("Page orientation normalized pages=[0, 2]"), std::string::npos);
    EXPECT_EQ(package.properties.pages[0].size, "279.4x215.9mm");
    EXPECT_EQ(package.properties.pages[1].size, "215.9x279.4mm");
    EXPECT_EQ(package.properties.pages[2].size, "279.4x215.9mm");
    EXPECT_EQ(readFile(pdf), original);
}

TEST(DocumentPackageTitleTest, SanitizeTitleTable) {
    const std::string untitled = DocumentPackage::untitledTitle();
    const std::vector<std::pair<std::string, std::string>> rows = {
        {" \t\r\n  ", untitled},
        {"\xEF\xBF\xBD\xEF\xBF\xBD", untitled},
        {"", untitled},
        {"\xFF\xFE", untitled},                      // invalid UTF-8 only
        {"Re\xFFport", "Report"},                    // an invalid byte inside
        {"\xC3(ab", "(ab"},                          // a cut sequence
        {"\xED\xA0\x80x", "x"},                      // an encoded surrogate
        {"a\xE2\x80\x8D b\xC2\xAD c", "a b c"},      // zero-width joiner and soft hyphen (Cf)
        {"\x01\x1B[1mBold\x7F", "[1mBold"},          // Cc
        {"\xE3\x80\x80 Inner  blanks \xE2\x80\xA8", "Inner  blanks"},  // Z at both ends
        {"\xC2\x85title\n", "title"},
        {"ドキュメント", "ドキュメント"},
    };
    for (const auto& [input, expected] : rows) EXPECT_EQ(DocumentPackage::sanitizeTitle(input), expected) << input;
    EXPECT_EQ(untitled, L("名称未設定"));
}

TEST_F(DocumentPackageTest, InvalidTitleBytesStillGiveAPackage) {
    const auto pdf = root() / "one.pdf";
    testkit::writePdf(pdf, {sized(a4)});
    const auto package = runTask(DocumentPackage::build(pdf, "Q3 \xFF\xFE report", work(), now));
    EXPECT_EQ(package.properties.title, "Q3  report");
    EXPECT_NE(package.propertyJSON.find("Q3  report"), std::string::npos);
}

TEST(DocumentIDAllocatorTest, StrictlyIncreasingWhateverTheClock) {
    DocumentIDAllocator allocator;
    const auto t = std::chrono::system_clock::time_point(1'700'000'000'123'900us);
    EXPECT_EQ(allocator.next(t), 1'700'000'000'123);
    EXPECT_EQ(allocator.next(t), 1'700'000'000'124);
    EXPECT_EQ(allocator.next(t - 10s), 1'700'000'000'125);
    EXPECT_EQ(allocator.next(t + 1s), 1'700'000'001'123);
}

TEST_F(DocumentPackageTest, TwoBuildsAtOnce) {
    const auto pdf = root() / "pool.pdf";
    testkit::writePdf(pdf, std::vector<FixturePage>(3, sized(a4)));
    auto first = DocumentPackage::build(pdf, "a", work(), now);
    auto second = DocumentPackage::build(pdf, "b", work(), now);
    const auto a = runTask(std::move(first));
    const auto b = runTask(std::move(second));
    EXPECT_NE(a.documentID, b.documentID);
    EXPECT_EQ(a.referencedPaths, b.referencedPaths);
    EXPECT_EQ(a.properties.pages, b.properties.pages);
    for (const auto* package : {&a, &b}) {
        for (const auto& path : package->referencedPaths)
            EXPECT_TRUE(std::filesystem::is_regular_file(package->rootDirectory / path));
    }
}

// Builds waiting on a worker that is busy (stopped here) hold no thread of the pool: the print
// journal's write, which runs there, completes meanwhile, however many builds wait.
TEST_F(DocumentPackageTest, TheJournalIsWrittenWhileBuildsWaitOnABusyWorker) {
    const auto pdf = root() / "wait.pdf";
    testkit::writePdf(pdf, {sized(a4)});
    runTask(DocumentPackage::build(pdf, "first", work(), now));  // the worker is started
    const pid_t worker = PdfWorkerQueue::shared().pid(PdfWorkerQueue::Lane::print);
    ASSERT_GT(worker, 0);
    int status = 0;
    ::kill(worker, SIGSTOP);
    ASSERT_EQ(::waitpid(worker, &status, WUNTRACED), worker);
    std::vector<QCoro::Task<DocumentPackage>> builds;
    for (int i = 0; i < QThreadPool::globalInstance()->maxThreadCount() + 2; ++i)
        builds.push_back(DocumentPackage::build(pdf, "waiting", work(), now));

    PrintJournal journal(root() / "journal.json", {}, DiagnosticLog::app());
    runTask(journal.remember("job-1"));
    EXPECT_NE(readFile(root() / "journal.json").find("job-1"), std::string::npos);
    ::kill(worker, SIGCONT);
    for (auto& build : builds) EXPECT_EQ(runTask(std::move(build)).properties.pageCount, 1);
}

TEST_F(DocumentPackageTest, UnreadableFileUsesNoIdentifierAndMakesNothing) {
    const auto pdf = root() / "broken.pdf";
    { std::FILE* f = std::fopen(pdf.c_str(), "w"); std::fputs("%PDF-1.4 nothing else", f); std::fclose(f); }
    const auto later = std::chrono::system_clock::time_point(4'000'000'000'000ms);
    const auto before = DocumentIDAllocator::shared().next(later);
    try {
        runTask(DocumentPackage::build(pdf, "t", work(), later));
        FAIL() << "built a package from a broken file";
    } catch (const DocumentPackageError& e) {
        EXPECT_EQ(e, DocumentPackageError::unreadablePDF());
    }
    EXPECT_FALSE(std::filesystem::exists(work()));
    EXPECT_EQ(DocumentIDAllocator::shared().next(later), before + 1);

    testkit::writePdf(pdf, {});  // a document without pages
    EXPECT_THROW(runTask(DocumentPackage::build(pdf, "t", work(), now)), DocumentPackageError);
    EXPECT_FALSE(std::filesystem::exists(work()));
}

TEST_F(DocumentPackageTest, ContentBoxFailureIsLoggedOrientationFailureStops) {
    const auto pdf = root() / "one.pdf";
    testkit::writePdf(pdf, {sized(a4)});
    auto passes = worker::PackagePages::defaultPasses();
    passes.contentBox = [](pdf::PdfFile&) -> std::vector<int> { throw DocumentPackageError::unreadablePDF(); };
    const auto offset = bridgeLogSize();
    const auto package = runTask(DocumentPackage::build(pdf, "t", work(), now, inProcess(passes)));
    EXPECT_EQ(package.referencedPaths.size(), 2u);
    EXPECT_TRUE(std::filesystem::is_regular_file(package.rootDirectory / "thumbnail/0.png"));
    EXPECT_NE(bridgeLogSince(offset).find("Page content box normalization skipped: " +
                                          DocumentPackageError::unreadablePDF().errorDescription()),
              std::string::npos);

    passes = worker::PackagePages::defaultPasses();
    passes.orientation = [](pdf::PdfFile&) -> std::vector<int> { throw DocumentPackageError::unreadablePDF(); };
    EXPECT_THROW(runTask(DocumentPackage::build(pdf, "t", work(), now, inProcess(passes))), DocumentPackageError);
}

// Runs `body` in a child whose files may not grow past `limit` bytes; returns its exit status.
int inChildWithFileSizeLimit(rlim_t limit, const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        const rlimit r{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &r) != 0) ::_exit(90);
        int code = 91;
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(DocumentPackageTest, WritesCutShortGiveTheirErrorsAndLeaveTheInput) {
    const auto pdf = root() / "big.pdf";
    // Padding in the content makes the file larger than the limit below.
    const std::string sideways = "0 1 -1 0 612 0 cm 0 0 10 10 re f\n%" + std::string(20000, 'x') + "\n";
    testkit::writePdf(pdf, {FixturePage(sideways)});
    const auto original = readFile(pdf);
    ASSERT_GT(original.size(), 16384u);

    // The copy is made on the pool: the limit is the whole program's while it runs.
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{16384, saved.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &small);
    std::exception_ptr copyFailure;
    try {
        runTask(DocumentPackage::build(pdf, "t", work(), now, inProcess(worker::PackagePages::defaultPasses())));
    } catch (...) {
        copyFailure = std::current_exception();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    try {
        if (copyFailure) std::rethrow_exception(copyFailure);
        ADD_FAILURE() << "copied past the limit";
    } catch (const SystemError& e) {
        EXPECT_EQ(e.errnoValue(), EFBIG);
    }
    EXPECT_EQ(readFile(pdf), original);

    // The normaliser's rewrite fails the same way; its temporary file goes.
    const auto copyPath = root() / "normalise" / "copy.pdf";
    std::filesystem::create_directories(copyPath.parent_path());
    std::filesystem::copy_file(pdf, copyPath);
    const int rewrite = inChildWithFileSizeLimit(16384, [&] {
        try {
            PageOrientationNormalizer::normalize(copyPath);
        } catch (const DocumentPackageError& e) {
            return e == DocumentPackageError::unreadablePDF() ? 0 : 1;
        }
        return 2;
    });
    EXPECT_EQ(rewrite, 0);
    EXPECT_EQ(readFile(copyPath), original);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(copyPath.parent_path()), {}), 1);
}

}  // namespace
}  // namespace pavlune
