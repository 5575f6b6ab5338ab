// The file cache: disk hits, one download per destination, at most six at a time in the order
// asked, clearing the cache under running downloads, and a full disk.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sys/resource.h>

#include "HandwritingFixtures.h"
#include "api/APIError.h"
#include "library/DocumentLibraryTestSupport.h"

using namespace pavlune;
using namespace testing_support;
namespace fs = std::filesystem;

namespace {

using FileTask = QCoro::Task<std::optional<fs::path>>;

class DocumentLibraryFilesTest : public DocumentLibraryTestBase {
protected:
    // Lets every queued wake-up run, and those it queues in turn.
    static void settle() {
        // A woken coroutine may queue the next wake-up, so one pass is not enough. The fixed
        // number of passes ends even if something keeps queueing.
        for (int i = 0; i < 20; ++i) drainEvents();
    }

    // Stored at the storage, held at its gate.
    std::string heldFile(const std::string& path) {
        // The body is derived from the path, so a test can tell when one file's bytes end up in
        // another's place.
        storage[storageKey("7", path)] = "bytes of " + path;
        gate(storageKey("7", path));
        return path;
    }

    // Built locally, so file() can be tested without a property request first; its stored file
    // version is what the downloads ask for.
    const ServerDocument version3 = documentOf("7", 3);
};

// Raises RLIMIT_FSIZE for the scope: writes past `bytes` fail with EFBIG instead of a signal.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // The signal is ignored before the limit is lowered, because its default action ends the
        // process. With it ignored, the write returns an error the code can report.
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        // Lowers the soft limit and keeps the hard one, which lets an unprivileged process raise
        // the soft limit again in the destructor.
        const rlimit limit{bytes, saved_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the steps in reverse: the old limit is back before the signal regains its former
    // handling.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    // A copy would restore the process-wide limit and signal handling a second time, possibly
    // while another scope still relies on them.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
};

// Folders may be left behind, but any other entry counts as a file, so a partly written download
// fails the check too.
bool holdsNoFile(const fs::path& folder) {
    for (const std::string& entry : treeOf(folder))
        if (!fs::is_directory(folder / entry)) return false;
    return true;
}

}  // namespace

TEST_F(DocumentLibraryFilesTest, SevenFilesAtOnceTakeSixSlotsInOrder) {
    std::vector<std::string> paths;
    // All seven are held at their gates, so no slot is freed until the test opens one.
    for (int i = 1; i <= 7; ++i) paths.push_back(heldFile("f/" + std::to_string(i) + ".png"));
    std::vector<FileTask> pending;
    for (const std::string& path : paths) pending.push_back(library->file(path, version3, true));
    settle();
    EXPECT_EQ(storageRequests(), 6u);
    // The slash inside the file path appears as _2F in the request key, so f/7.png is looked for
    // as f_2F7.png.
    EXPECT_EQ(countOf("GET /documents/7/f_2F7.png"), 0u);

    gate(storageKey("7", paths[0])).open();
    EXPECT_EQ(runTask(std::move(pending[0])), root / "7" / "v3" / "files" / "f" / "1.png");
    settle();
    EXPECT_EQ(storageRequests(), 7u);
    // The slot freed by the first file goes to the seventh, the one that was waiting.
    EXPECT_EQ(keyOf(transport->requests.back()), storageKey("7", paths[6]));

    for (const std::string& path : paths) gate(storageKey("7", path)).open();
    // The first task was already awaited and moved from, so the loop starts at the second.
    for (std::size_t i = 1; i < pending.size(); ++i) {
        const auto file = runTask(std::move(pending[i]));
        ASSERT_TRUE(file);
        EXPECT_EQ(readFile(*file), "bytes of " + paths[i]);
    }
}

TEST_F(DocumentLibraryFilesTest, CallersOfOneFileShareOneDownload) {
    heldFile("content/content.pdf");
    std::vector<FileTask> pending;
    // The middle caller passes false, so callers that need the file and one that can do without it
    // share the same download.
    for (int i = 0; i < 3; ++i) pending.push_back(library->file("content/content.pdf", version3, i != 1));
    settle();
    gate(storageKey("7", "content/content.pdf")).open();
    const fs::path expected = root / "7" / "v3" / "files" / "content" / "content.pdf";
    for (auto& task : pending) EXPECT_EQ(runTask(std::move(task)), expected);
    EXPECT_EQ(storageRequests(), 1u);
    EXPECT_EQ(countOf("GET /documents/7/content_2Fcontent.pdf"), 1u);
    EXPECT_EQ(readFile(expected), "bytes of content/content.pdf");
    // The file is readable and writable by its owner alone, and the version folder is open to its
    // owner alone.
    EXPECT_EQ(fs::status(expected).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(root / "7" / "v3").permissions() & fs::perms::all, fs::perms::owner_all);

    // The entry went with the download: the file is fetched again once it is gone.
    fs::remove(expected);
    EXPECT_EQ(runTask(library->file("content/content.pdf", version3, true)), expected);
    EXPECT_EQ(storageRequests(), 2u);
}

// The last argument decides what a 404 means: true throws, false gives an empty result. The
// download is run with the flag of the caller that started it, and a caller that joins gets that
// outcome.
TEST_F(DocumentLibraryFilesTest, AJoinGetsTheOutcomeOfTheDownloadItJoined) {
    gate(storageKey("7", "missing.pdf"));
    auto optional = library->file("missing.pdf", version3, false);
    settle();
    auto required = library->file("missing.pdf", version3, true);
    gate(storageKey("7", "missing.pdf")).open();
    EXPECT_EQ(runTask(std::move(optional)), std::nullopt);
    // This caller passed true, yet gets the empty result because the download it joined was
    // started with false.
    EXPECT_EQ(runTask(std::move(required)), std::nullopt);
    EXPECT_EQ(storageRequests(), 1u);

    try {
        // The shared download has ended, so this call starts its own, and now its own flag turns
        // the 404 into an error.
        runTask(library->file("missing.pdf", version3, true));
        ADD_FAILURE() << "no error";
    } catch (const APIError& error) {
        EXPECT_EQ(error.statusCode(), 404);
    }
    EXPECT_FALSE(fs::exists(root / "7" / "v3" / "files" / "missing.pdf"));
}

TEST_F(DocumentLibraryFilesTest, AnEmptyFileIsAMissAndVersionsAreAskedFor) {
    storage[storageKey("7", "content/content.pdf")] = "new bytes";
    const fs::path destination = root / "7" / "v3" / "files" / "content" / "content.pdf";
    fs::create_directories(destination.parent_path());
    // Leaves a file of zero length at the destination. It must not count as a disk hit, so the
    // download replaces it.
    std::ofstream(destination).close();
    EXPECT_EQ(runTask(library->file("content/content.pdf", version3, true)), destination);
    EXPECT_EQ(readFile(destination), "new bytes");
    EXPECT_EQ(transport->requests.at(0).url.query().toStdString(), "version_id=sv-3");

    // An empty stored version is none.
    transport->requests.clear();
    // With an empty string as the stored version, the request must carry no version_id at all
    // rather than an empty one.
    const ServerDocument noVersion = ServerDocument::parse(
        R"({"documentVersion":3,"fileVersions":{"content/content.pdf":""},"pages":[]})", "7");
    fs::remove(destination);
    runTask(library->file("content/content.pdf", noVersion, true));
    EXPECT_EQ(transport->requests.at(0).url.query().toStdString(), "");
}

TEST_F(DocumentLibraryFilesTest, UnsafePathsAreRefusedBeforeAnything) {
    // Covers empty, absolute and backslash paths, empty, "." and ".." components, and a trailing
    // slash. The last entry is built with its length of 3, because a plain C string would end at
    // the zero byte and become just "a".
    const std::vector<std::string> paths{"",     "/etc/passwd", "a\\b", "a//b", "./a",
                                         "../a", "a/..",        "a/./b", "a/",   std::string("a\0b", 3)};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        try {
            runTask(library->file(path, version3, true));
            ADD_FAILURE() << "no error";
        } catch (const APIError& error) {
            EXPECT_EQ(error, APIError::invalidResponse("unsafe path " + path));
        }
    }
    // The path is checked before a request is sent or a folder is made, so a refusal leaves no
    // trace.
    EXPECT_TRUE(transport->requests.empty());
    EXPECT_FALSE(fs::exists(root));
}

TEST_F(DocumentLibraryFilesTest, AThrottledDownloadIsRetriedThenFails) {
    storage[storageKey("7", "content/content.pdf")] = "bytes";
    failFirst(storageKey("7", "content/content.pdf"), {503, 503});
    EXPECT_TRUE(runTask(library->file("content/content.pdf", version3, true)));
    // Each of the two 503 replies is followed by one wait, and the third attempt succeeds.
    EXPECT_EQ(waits.size(), 2u);

    // Six failures are queued and the waits rise from 2 to 7: five waits between six attempts,
    // with none after the last. The file is not stored, so a seventh attempt would end in a 404
    // instead of the throttled error.
    failFirst(storageKey("7", "other.pdf"), {503, 503, 503, 503, 503, 503});
    try {
        runTask(library->file("other.pdf", version3, true));
        ADD_FAILURE() << "no error";
    } catch (const APIError& error) {
        EXPECT_EQ(error, APIError::throttled());
    }
    EXPECT_EQ(waits.size(), 7u);
}

TEST_F(DocumentLibraryFilesTest, ClearCacheUnderRunningDownloads) {
    // Six downloading, one waiting for a slot.
    std::vector<std::string> paths;
    for (int i = 1; i <= 7; ++i) paths.push_back(heldFile("f/" + std::to_string(i) + ".png"));
    std::vector<FileTask> pending;
    for (const std::string& path : paths) pending.push_back(library->file(path, version3, true));
    settle();
    ASSERT_EQ(storageRequests(), 6u);
    ASSERT_TRUE(fs::exists(root / "7" / "v3"));
    // A file next to the cache folder shows that clearing stays within root.
    const fs::path beside = root.parent_path() / "beside.txt";
    std::ofstream(beside) << "kept";

    // The returned task is not awaited: the folder must be gone as soon as the call returns, while
    // the six downloads are still open.
    library->clearCache();
    EXPECT_FALSE(fs::exists(root));
    for (const std::string& path : paths) gate(storageKey("7", path)).open();
    for (auto& task : pending) EXPECT_THROW(runTask(std::move(task)), std::exception);
    // Checked again after the late replies, since a download finishing now must not create the
    // folder anew.
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(readFile(beside), "kept");
    // The waiting one gave up without a request.
    EXPECT_EQ(storageRequests(), 6u);

    // With six slots in all, this download can start because the abandoned ones gave theirs back.
    EXPECT_EQ(runTask(library->file(paths[0], version3, true)), root / "7" / "v3" / "files" / "f" / "1.png");
    EXPECT_EQ(storageRequests(), 7u);
}

TEST_F(DocumentLibraryFilesTest, ADownloadFromBeforeAClearWritesNothingIntoTheNewCache) {
    heldFile("a.pdf");
    storage[storageKey("7", "b.pdf")] = "b";
    auto old = library->file("a.pdf", version3, true);
    settle();
    library->clearCache();
    // The new cache has the version's folder again.
    EXPECT_EQ(runTask(library->file("b.pdf", version3, true)), root / "7" / "v3" / "files" / "b.pdf");
    gate(storageKey("7", "a.pdf")).open();
    // The folder the old download was heading for exists again, so its presence proves nothing;
    // the download has to notice that the cache was cleared since it began.
    EXPECT_THROW(runTask(std::move(old)), CancellationError);
    // The full listing also rules out a leftover temporary file from the old download.
    EXPECT_EQ(treeOf(root / "7" / "v3"), (std::vector<std::string>{"files", "files/b.pdf"}));
}

// A newer version fetched while an older one's file downloads: the older folder stays until that
// download has ended, and goes with the next pruning.
TEST_F(DocumentLibraryFilesTest, PruningWaitsForADownloadIntoTheOldVersion) {
    heldFile("content/content.pdf");
    auto pending = library->file("content/content.pdf", version3, true);
    settle();
    documents["7"] = propertyJSON(4);
    // Reading version 4 would normally prune v3, but the held download is still writing there.
    EXPECT_EQ(runTask(library->document(summaryOf("7", 4), true)).version(), 4);
    gate(storageKey("7", "content/content.pdf")).open();
    EXPECT_EQ(runTask(std::move(pending)), root / "7" / "v3" / "files" / "content" / "content.pdf");
    EXPECT_TRUE(fs::exists(root / "7" / "v3" / "files" / "content" / "content.pdf"));

    // Nothing downloads into v3 any more, so this second read removes it.
    runTask(library->document(summaryOf("7", 4), true));
    EXPECT_EQ(treeOf(root / "7"), (std::vector<std::string>{"v4", "v4/property.json"}));
}

TEST_F(DocumentLibraryFilesTest, DestroyingTheLibraryMidDownloadIsSafe) {
    heldFile("a.pdf");
    heldFile("b.pdf");
    documents["7"] = propertyJSON(3);
    gate("GET /documents/7");
    auto first = library->file("a.pdf", version3, true);
    // Joins the download of the first call, so a caller waiting on a shared download is covered as
    // well as the one that started it.
    auto second = library->file("a.pdf", version3, false);
    auto third = library->file("b.pdf", version3, true);
    auto fetch = library->document(summaryOf("7", 3), false);
    settle();
    // The four tasks belong to the test and outlive the library. When the gates open they resume
    // without it, so each must end in an error and use none of its state.
    library.reset();
    gate("GET /documents/7").open();
    gate(storageKey("7", "a.pdf")).open();
    gate(storageKey("7", "b.pdf")).open();
    EXPECT_THROW(runTask(std::move(first)), std::exception);
    EXPECT_THROW(runTask(std::move(second)), std::exception);
    EXPECT_THROW(runTask(std::move(third)), std::exception);
    EXPECT_THROW(runTask(std::move(fetch)), CancellationError);
    // Lets the remaining wake-ups run before the folder is examined, so that a late write would be
    // seen.
    settle();
    EXPECT_TRUE(holdsNoFile(root));
}

TEST_F(DocumentLibraryFilesTest, AFullDiskFailsTheFileAndNotTheDocument) {
    documents["7"] = propertyJSON(3);
    // At 4096 bytes the file is well over the limit of 100 set below, so its write is cut short.
    storage[storageKey("7", "content/content.pdf")] = std::string(4096, 'x');
    std::exception_ptr failure;
    {
        const FileSizeLimit limit(100);
        // The document comes from the reply, so failing to cache it must not fail the call. The
        // last check finds no file in root, which means the property was not stored either.
        EXPECT_EQ(runTask(library->document(summaryOf("7", 3), false)).version(), 3);
        // The error is kept and examined after the scope has ended, so that test output is not
        // subject to the limit.
        failure = failureOf(library->file("content/content.pdf", documentOf("7", 3), true));
    }
    // The write fails inside the client's transfer, which reports it as a transport error
    // carrying the system's text.
    try {
        std::rethrow_exception(failure);
    } catch (const APIError& error) {
        EXPECT_EQ(error.kind(), APIError::Kind::transport);
        EXPECT_NE(error.detail().find(std::strerror(EFBIG)), std::string::npos) << error.detail();
    } catch (const SystemError& error) {
        EXPECT_EQ(error.errnoValue(), EFBIG);
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
    }
    EXPECT_TRUE(holdsNoFile(root)) << ::testing::PrintToString(treeOf(root));
}

TEST_F(DocumentLibraryFilesTest, AServerFileNamedLikeTheLibrarysOwnNeverMeetsThem) {
    documents["7"] = propertyJSON(3);
    const ServerDocument document = runTask(library->document(summaryOf("7", 3), false));
    // Both names are used by the library itself inside the version folder. Server files go one
    // level down, so these land at v3/files/property.json and v3/files/files and replace nothing.
    for (const std::string path : {"property.json", "files"}) {
        SCOPED_TRACE(path);
        storage[storageKey("7", path)] = "server bytes of " + path;
        const auto local = runTask(library->file(path, document, true));
        ASSERT_TRUE(local);
        EXPECT_EQ(readFile(*local), "server bytes of " + path);
    }
    EXPECT_EQ(readFile(root / "7" / "v3" / "property.json"), document.rawJSON());
    // The cached property still reads back as the document, without a request.
    library = makeLibrary();
    // The new library has nothing in memory, so an overwritten property.json would show up here as
    // different JSON or a second request.
    EXPECT_EQ(runTask(library->document(summaryOf("7", 3), false)).rawJSON(), document.rawJSON());
    EXPECT_EQ(countOf("GET /documents/7"), 1u);
}

TEST_F(DocumentLibraryFilesTest, FlushesAndDeletionsRunOnThePool) {
    using pavlune::testkit::handwriting::PoolBlock;
    storage[storageKey("7", "content/content.pdf")] = "bytes";
    // Both tasks start while the pool is blocked and are awaited after it is released, so they
    // have to outlive the inner scope.
    std::optional<FileTask> placing;
    std::optional<QCoro::Task<>> clearing;
    {
        // Keeps the pool busy until the scope ends, so work handed to it can be queued but not
        // run.
        PoolBlock block;
        placing.emplace(library->file("content/content.pdf", version3, true));
        ASSERT_TRUE(settleUntil([&] { return countOf(storageKey("7", "content/content.pdf")) == 1; }));
        // The condition is never met, so this simply runs the event loop for 200 ms, time enough
        // for a flush made outside the pool to show itself.
        settleUntil([] { return false; }, std::chrono::milliseconds(200));
        // The bytes arrived, but their flush waits for the pool: nothing is at the destination.
        EXPECT_FALSE(placing->isReady());
        EXPECT_FALSE(fs::exists(root / "7" / "v3" / "files" / "content" / "content.pdf"));

        clearing.emplace(library->clearCache());
        // Out of the way at once; deleted once the pool is free.
        EXPECT_FALSE(fs::exists(root));
        EXPECT_FALSE(clearing->isReady());
    }
    // Awaited outside the scope because the deletion needs the pool; inside it the wait could not
    // end.
    runTask(std::move(*clearing));
    EXPECT_THROW(runTask(std::move(*placing)), CancellationError);
    EXPECT_FALSE(fs::exists(root));
    // The parent folder must be empty too, so neither the cache that was set aside nor a temporary
    // file remains beside root.
    EXPECT_TRUE(treeOf(root.parent_path()).empty());
}
