// The library's listing, documents with their memory and disk caches, the pruning of old
// versions, the throttling retry and the refusal of ids that would leave the cache.
#include <gtest/gtest.h>

#include <fstream>

#include "api/APIError.h"
#include "settings/ApplicationFolders.h"
#include "library/DocumentLibraryTestSupport.h"

using namespace pavlune;
using namespace testing_support;
namespace fs = std::filesystem;

namespace {

class DocumentLibraryTest : public DocumentLibraryTestBase {};

void writeBytes(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

TEST_F(DocumentLibraryTest, DefaultRootIsTheCacheFolder) {
    EXPECT_EQ(DocumentLibrary::defaultRoot(), ApplicationFolders::cache() / "Documents");
}

TEST_F(DocumentLibraryTest, ListAndFavoritesCacheNothing) {
    const auto documentsListed = runTask(library->list());
    ASSERT_EQ(documentsListed.size(), 1u);
    EXPECT_EQ(documentsListed[0].id, "7");
    EXPECT_EQ(runTask(library->favorites()).root.children.size(), 0u);
    EXPECT_EQ(transport->sent(), (std::vector<std::string>{"GET /documents", "GET /documents/favorite"}));
    EXPECT_FALSE(fs::exists(root));
}

TEST_F(DocumentLibraryTest, DocumentComesFromMemoryThenDiskThenTheService) {
    documents["7"] = propertyJSON(3);
    const ServerDocument fetched = runTask(library->document(summaryOf("7", 3), false));
    EXPECT_EQ(fetched.version(), 3);
    EXPECT_EQ(countOf("GET /documents/7"), 1u);
    EXPECT_EQ(readFile(root / "7" / "v3" / "property.json"), fetched.rawJSON());

    // Memory: the same version, or a summary without one.
    EXPECT_EQ(runTask(library->document(summaryOf("7", 3), false)), fetched);
    EXPECT_EQ(runTask(library->document(summaryOf("7", std::nullopt), false)), fetched);
    EXPECT_EQ(countOf("GET /documents/7"), 1u);

    // Disk: version 4 cached there replaces version 3 in memory without a request.
    writeBytes(root / "7" / "v4" / "property.json", propertyJSON(4));
    EXPECT_EQ(runTask(library->document(summaryOf("7", 4), false)).version(), 4);
    EXPECT_EQ(runTask(library->document(summaryOf("7", std::nullopt), false)).version(), 4);
    EXPECT_EQ(countOf("GET /documents/7"), 1u);

    // fresh always asks.
    runTask(library->document(summaryOf("7", 4), true));
    EXPECT_EQ(countOf("GET /documents/7"), 2u);
}

TEST_F(DocumentLibraryTest, ANewLibraryAnswersFromTheDiskCache) {
    documents["7"] = propertyJSON(3);
    storage[storageKey("7", "content/content.pdf")] = "%PDF-1.4 content";
    const ServerDocument fetched = runTask(library->document(summaryOf("7", 3), false));
    const auto file = runTask(library->file("content/content.pdf", fetched, true));
    const std::size_t sent = transport->requests.size();

    library = makeLibrary();
    EXPECT_EQ(runTask(library->document(summaryOf("7", 3), false)), fetched);
    EXPECT_EQ(runTask(library->file("content/content.pdf", fetched, true)), file);
    EXPECT_EQ(transport->requests.size(), sent);
}

TEST_F(DocumentLibraryTest, AnUnusableCachedPropertyCostsOneFetch) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases{
        {"garbage", "\x01not json"},
        {"another version", propertyJSON(5)},
        {"no pages", R"({"documentVersion":3})"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        library = makeLibrary();
        transport->requests.clear();
        documents["7"] = propertyJSON(3);
        writeBytes(root / "7" / "v3" / "property.json", c.bytes);
        EXPECT_EQ(runTask(library->document(summaryOf("7", 3), false)).version(), 3);
        EXPECT_EQ(countOf("GET /documents/7"), 1u);
        // Written again by the fetch: the next library reads it.
        library = makeLibrary();
        runTask(library->document(summaryOf("7", 3), false));
        EXPECT_EQ(countOf("GET /documents/7"), 1u);
    }
}

TEST_F(DocumentLibraryTest, WithoutAVersionNothingRememberedMeansAFetch) {
    documents["7"] = propertyJSON(3);
    writeBytes(root / "7" / "v3" / "property.json", propertyJSON(3));
    runTask(library->document(summaryOf("7", std::nullopt), false));
    EXPECT_EQ(countOf("GET /documents/7"), 1u);
}

TEST_F(DocumentLibraryTest, ANewerVersionPrunesTheOthers) {
    writeBytes(root / "7" / "v3" / "files" / "content" / "content.pdf", "old");
    writeBytes(root / "7" / "v4" / "property.json", propertyJSON(5));  // another version inside
    writeBytes(root / "7" / "notes.txt", "kept");
    writeBytes(root / "7" / "extra" / "kept.txt", "kept");
    documents["7"] = propertyJSON(5);
    EXPECT_EQ(runTask(library->document(summaryOf("7", 4), false)).version(), 5);
    EXPECT_EQ(treeOf(root / "7"),
              (std::vector<std::string>{"extra", "extra/kept.txt", "notes.txt", "v5", "v5/property.json"}));
    EXPECT_EQ(runTask(library->document(summaryOf("7", std::nullopt), false)).version(), 5);
    EXPECT_EQ(countOf("GET /documents/7"), 1u);
}

TEST_F(DocumentLibraryTest, ClearCacheDuringAFetchStoresNothing) {
    documents["7"] = propertyJSON(3);
    gate("GET /documents/7");
    auto pending = library->document(summaryOf("7", 3), false);
    drainEvents();
    library->clearCache();
    gate("GET /documents/7").open();
    const auto error = failureOf(std::move(pending));
    EXPECT_THROW(std::rethrow_exception(error), CancellationError);
    EXPECT_FALSE(fs::exists(root));

    runTask(library->document(summaryOf("7", 3), false));
    EXPECT_EQ(countOf("GET /documents/7"), 2u);
}

TEST_F(DocumentLibraryTest, ErrorsReachTheCallerAndStoreNothing) {
    documents["7"] = "not json";
    EXPECT_THROW(runTask(library->document(summaryOf("7", 3), false)), JsonError);
    EXPECT_THROW(runTask(library->document(summaryOf("8", 3), false)), APIError);
    failFirst("GET /documents", {500});
    try {
        runTask(library->list());
        ADD_FAILURE() << "no error";
    } catch (const APIError& error) {
        EXPECT_EQ(error.statusCode(), 500);
    }
    EXPECT_FALSE(fs::exists(root));
    EXPECT_TRUE(waits.empty());
}

TEST_F(DocumentLibraryTest, ThrottlingIsRetriedWithTheLibrarysWaits) {
    failFirst("GET /documents", {429, 429, 429, 429, 429});
    EXPECT_EQ(runTask(library->list()).size(), 1u);
    EXPECT_EQ(countOf("GET /documents"), 6u);
    const std::vector<double> base{0.5, 1, 2, 4, 8};
    ASSERT_EQ(waits.size(), base.size());
    for (std::size_t i = 0; i < base.size(); ++i) {
        EXPECT_GE(waits[i], base[i]) << i;
        EXPECT_LE(waits[i], base[i] * 1.25) << i;
    }

    // A sixth throttled answer ends it.
    waits.clear();
    failFirst("GET /documents/favorite", {429, 429, 429, 429, 429, 429});
    try {
        runTask(library->favorites());
        ADD_FAILURE() << "no error";
    } catch (const APIError& error) {
        EXPECT_EQ(error, APIError::throttled());
    }
    EXPECT_EQ(waits.size(), 5u);
    EXPECT_EQ(countOf("GET /documents/favorite"), 6u);
}

TEST_F(DocumentLibraryTest, CancelledDuringARetryWait) {
    holdWaits = true;
    documents["7"] = propertyJSON(3);
    failFirst("GET /documents/7", {429, 429});
    CancellationToken cancel;
    auto pending = library->document(summaryOf("7", 3), false, cancel);
    for (int i = 0; i < 100 && waits.empty(); ++i) drainEvents();
    ASSERT_EQ(waits.size(), 1u);
    cancel.cancel();
    EXPECT_THROW(runTask(std::move(pending)), CancellationError);
    EXPECT_EQ(countOf("GET /documents/7"), 1u);
    EXPECT_FALSE(fs::exists(root));
}

// Ids name folders directly under the root: anything else is refused before a request is made
// or the disk is touched.
TEST_F(DocumentLibraryTest, UnsafeIdsAreRefused) {
    writeBytes(root / "thumbs" / "7" / "v3.png", "png");
    writeBytes(folder.path() / "cache" / "b" / "kept", "outside");
    documents["7"] = propertyJSON(3);
    const std::vector<std::string> before = treeOf(folder.path() / "cache");
    const std::vector<std::string> ids{"", ".", "..", "a/b", "thumbs", std::string("a\0b", 3), "../cache"};
    for (const std::string& id : ids) {
        SCOPED_TRACE("id " + id);
        std::vector<std::exception_ptr> errors;
        errors.push_back(failureOf(library->document(summaryOf(id, 3), false)));
        errors.push_back(failureOf(library->document(summaryOf(id, std::nullopt), true)));
        errors.push_back(failureOf(library->rename(summaryOf(id, 3), "Title")));
        errors.push_back(failureOf(library->deleteDocument(summaryOf(id, 3))));
        errors.push_back(
            failureOf(library->file("content/content.pdf", ServerDocument::parse(propertyJSON(3), id), true)));
        for (const auto& error : errors) {
            try {
                std::rethrow_exception(error);
            } catch (const APIError& e) {
                EXPECT_EQ(e, APIError::invalidResponse("unsafe document id"));
            } catch (...) {
                ADD_FAILURE() << "not the unsafe-id error";
            }
        }
    }
    EXPECT_TRUE(transport->requests.empty());
    EXPECT_EQ(treeOf(folder.path() / "cache"), before);
}
