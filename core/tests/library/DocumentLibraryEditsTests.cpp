// Rename and delete on the service, what they leave in the caches, and the change push that
// follows each.
#include <gtest/gtest.h>

#include <fstream>

#include "api/APIError.h"
#include "library/DocumentLibraryTestSupport.h"

using namespace pavlune;
using namespace testing_support;
namespace fs = std::filesystem;

namespace {

class DocumentLibraryEditsTest : public DocumentLibraryTestBase {
protected:
    std::string apiLog() { return readFile(folder.path() / "logs" / "api.log"); }

    // Counts matches that do not overlap, because the search resumes behind the whole match: "aa"
    // in "aaaa" gives 2. The part must not be empty, or the search would not advance.
    static std::size_t occurrences(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
        return n;
    }

    // Gives the body of the first PUT recorded, or a null value if none was sent. A test that
    // renames more than once must clear the recorded requests in between.
    Json putBody() const {
        for (const auto& request : transport->requests)
            if (keyOf(request) == "PUT /documents/7")
                return Json::parse(request.body.value_or(QByteArray()).toStdString());
        return nullptr;
    }
};

}  // namespace

TEST_F(DocumentLibraryEditsTest, RenameSendsTheNewPropertyAndCachesIt) {
    documents["7"] = propertyJSON(7, "Old", 1700000500);
    pushStatus = 500;
    // The blank before and the blank and newline after the title must be gone from both the
    // request and the returned summary.
    const DocumentSummary renamed = runTask(library->rename(summaryOf("7", 7), " Title \n"));

    // The property is read before it is written, so that fields the rename does not touch, such as
    // the author, go back unchanged. The push comes last, once the service has accepted the new
    // version.
    EXPECT_EQ(transport->sent(),
              (std::vector<std::string>{"GET /documents/7", "PUT /documents/7", "PUT /push"}));
    const Json sent = putBody();
    EXPECT_EQ(sent["title"], "Title");
    EXPECT_EQ(sent["documentVersion"], 8);
    EXPECT_EQ(sent["updatedTime"], now);
    EXPECT_EQ(sent["author"], "A");
    EXPECT_EQ(renamed.id, "7");
    EXPECT_EQ(renamed.version, 8);
    EXPECT_EQ(renamed.title, "Title");
    EXPECT_EQ(renamed.updatedTime, now);

    // The push failed: logged once, and the rename stands.
    EXPECT_EQ(occurrences(apiLog(), "PUSH notification failed after document rename docID=7"), 1u) << apiLog();
    // The shorter text would also match a push failure worded differently, so the two counts
    // together prove a single line.
    EXPECT_EQ(occurrences(apiLog(), "PUSH notification failed"), 1u) << apiLog();

    // The new version is cached in memory and on disk.
    EXPECT_EQ(Json::parse(readFile(root / "7" / "v8" / "property.json"))["title"], "Title");
    EXPECT_EQ(runTask(library->document(renamed, false)).title(), "Title");
    // A new library starts with nothing in memory, so this read has to come from the disk. The GET
    // count of 1 is the one made by the rename itself.
    library = makeLibrary();
    EXPECT_EQ(runTask(library->document(renamed, false)).title(), "Title");
    EXPECT_EQ(countOf("GET /documents/7"), 1u);
}

TEST_F(DocumentLibraryEditsTest, RenameOfVersionZeroOrBelowGivesVersionOne) {
    // Adding one would give 1 for version 0 but -2 for version -3; the result must not fall below
    // 1.
    for (const std::int64_t version : {0, -3}) {
        SCOPED_TRACE(version);
        // Without this the second round would find the first round's PUT in putBody.
        transport->requests.clear();
        documents["7"] = propertyJSON(version);
        EXPECT_EQ(runTask(library->rename(summaryOf("7", version), "T")).version, 1);
        EXPECT_EQ(putBody()["documentVersion"], 1);
    }
    EXPECT_EQ(apiLog().find("PUSH"), std::string::npos);
}

TEST_F(DocumentLibraryEditsTest, ClearCacheDuringThePutCachesNothingAndPushesNothing) {
    documents["7"] = propertyJSON(7);
    // Holding the PUT places clearCache between the request and its reply, when the rename has yet
    // to store its result.
    gate("PUT /documents/7");
    auto pending = library->rename(summaryOf("7", 7), "New");
    settleUntil([&] { return countOf("PUT /documents/7") > 0; });
    ASSERT_EQ(countOf("PUT /documents/7"), 1u);
    library->clearCache();
    gate("PUT /documents/7").open();
    const DocumentSummary renamed = runTask(std::move(pending));
    // The service took the change, so the caller still gets the new summary although the cache was
    // cleared.
    EXPECT_EQ(renamed.version, 8);
    EXPECT_EQ(renamed.title, "New");
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(countOf("PUT /push"), 0u);

    // Nothing remembered either.
    documents["7"] = propertyJSON(8, "New");
    runTask(library->document(renamed, false));
    // One GET came from the rename and one from this read, which would have needed none had memory
    // or disk kept version 8.
    EXPECT_EQ(countOf("GET /documents/7"), 2u);
}

TEST_F(DocumentLibraryEditsTest, AFailedRenameChangesNothingHere) {
    documents["7"] = propertyJSON(7);
    failFirst("PUT /documents/7", {409});
    EXPECT_THROW(runTask(library->rename(summaryOf("7", 7), "New")), APIError);
    EXPECT_EQ(countOf("PUT /push"), 0u);
    // Version 7 is here because the rename read it before its PUT failed; there must be no v8
    // folder beside it.
    EXPECT_EQ(treeOf(root / "7"), (std::vector<std::string>{"v7", "v7/property.json"}));
    EXPECT_EQ(runTask(library->document(summaryOf("7", 7), false)).title(), "Report");
}

TEST_F(DocumentLibraryEditsTest, DeleteRemovesTheDocumentAndItsThumbnails) {
    documents["7"] = propertyJSON(3);
    storage[storageKey("7", "content/content.pdf")] = "bytes";
    const ServerDocument document = runTask(library->document(summaryOf("7", 3), false));
    runTask(library->file("content/content.pdf", document, true));
    // The comma expression creates the folder before the stream opens the file, since a stream
    // creates no folders. The temporary stream closes at the end of the statement, so the bytes
    // are on disk for the checks.
    std::ofstream((fs::create_directories(root / "thumbs" / "7"), root / "thumbs" / "7" / "v3.png")) << "png";
    std::ofstream((fs::create_directories(root / "thumbs" / "8"), root / "thumbs" / "8" / "v1.png")) << "png";

    // Refused by the service: everything stays.
    failFirst("DELETE /documents/7", {500});
    EXPECT_THROW(runTask(library->deleteDocument(summaryOf("7", 3))), APIError);
    EXPECT_TRUE(fs::exists(root / "7" / "v3" / "files" / "content" / "content.pdf"));
    EXPECT_TRUE(fs::exists(root / "thumbs" / "7"));

    runTask(library->deleteDocument(summaryOf("7", 3)));
    // Document 8's thumbnail is the control: the deletion must take the folders of document 7 and
    // leave its neighbours.
    EXPECT_EQ(treeOf(root), (std::vector<std::string>{"thumbs", "thumbs/8", "thumbs/8/v1.png"}));
    // Two deletions were tried but one push was sent, so the refused one pushed nothing.
    EXPECT_EQ(countOf("PUT /push"), 1u);
    // Forgotten in memory too.
    runTask(library->document(summaryOf("7", 3), false));
    EXPECT_EQ(countOf("GET /documents/7"), 2u);

    // Never cached: nothing to remove, still a success; a failed push is only logged.
    pushStatus = 503;
    runTask(library->deleteDocument(summaryOf("9", 1)));
    EXPECT_EQ(occurrences(apiLog(), "PUSH notification failed after document delete docID=9"), 1u) << apiLog();
}
