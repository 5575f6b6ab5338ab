// One pass of the library through the real transport against the stand-in service and its
// storage.
#include <gtest/gtest.h>

#include <fstream>

#include "FakeService.h"
#include "InMemoryTokenStore.h"
#include "api/APIError.h"
#include "async/SharedTask.h"
#include "library/DocumentLibraryTestSupport.h"

using namespace pavlune;
using namespace testing_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The library's client with the real transport against the stand-in, signed in.
struct ServiceFixture : ::testing::Test {
    FakeService service;
    TestFolder folder;
    DiagnosticLog log{folder.path() / "logs"};
    std::unique_ptr<APIClient> client = serviceClient(
        service,
        std::make_shared<InMemoryTokenStore>(AuthTokens{makeJWT("account-a"), "refresh-a", std::nullopt, std::nullopt}),
        log, 30s);
};

using DocumentLibraryService = ServiceFixture;

}  // namespace

TEST_F(DocumentLibraryService, ListDocumentFileRenameDeleteEachSentOnce) {

    const std::string object = "/bucket/documents/7/content_2Fcontent.pdf";
    std::string bytes;
    for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>(i * 131 % 251));
    std::ofstream(service.objectFile(object), std::ios::binary) << bytes;
    service.setRoutes(
        {{"routes",
          {{{"method", "GET"}, {"path", "/documents"},
            {"response", {{"json", {{"documents", {{{"documentID", "7"}, {"documentVersion", 3}}}}}}}}},
           {{"method", "GET"}, {"path", "/documents/7"}, {"response", {{"json", Json::parse(propertyJSON(3))}}}},
           {{"method", "PUT"}, {"path", "/documents/7"}, {"response", {{"json", Json::object()}}}},
           {{"method", "DELETE"}, {"path", "/documents/7"}, {"response", {{"status", 204}}}},
           {{"method", "PUT"}, {"path", "/push"}, {"response", {{"json", Json::object()}}}},
           {{"path", "/documents/7/content_2Fcontent.pdf"}, {"response", {{"presign", {{"mode", "redirect"}}}}}},
           {{"prefix", "/bucket/"}, {"response", {{"storage", true}}}}}}});

    DocumentLibrary library(*client, folder.path() / "Documents", log);
    const auto listed = runTask(library.list());
    ASSERT_EQ(listed.size(), 1u);
    const ServerDocument document = runTask(library.document(listed[0], false));
    EXPECT_EQ(document.version(), 3);
    const auto file = runTask(library.file("content/content.pdf", document, true));
    ASSERT_TRUE(file);
    EXPECT_EQ(readFile(*file), bytes);
    const DocumentSummary renamed = runTask(library.rename(listed[0], "Renamed"));
    EXPECT_EQ(renamed.version, 4);
    runTask(library.deleteDocument(renamed));
    EXPECT_FALSE(fs::exists(folder.path() / "Documents" / "7"));

    std::vector<std::string> sent;
    for (const RecordedRequest& request : service.requests())
        sent.push_back(request.host + " " + request.method + " " + request.path);
    EXPECT_EQ(sent, (std::vector<std::string>{
                        "127.0.0.1 GET /documents",
                        "127.0.0.1 GET /documents/7",
                        "127.0.0.1 GET /documents/7/content_2Fcontent.pdf",
                        "127.0.0.2 GET /bucket/documents/7/content_2Fcontent.pdf",
                        "127.0.0.1 GET /documents/7",  // the rename's fresh read
                        "127.0.0.1 PUT /documents/7",
                        "127.0.0.1 PUT /push",
                        "127.0.0.1 DELETE /documents/7",
                        "127.0.0.1 PUT /push",
                    }));
    const auto put = service.requests().at(5);
    EXPECT_EQ(Json::parse(put.body.toStdString())["title"], "Renamed");
    EXPECT_EQ(readFile(folder.path() / "logs" / "api.log"), "");
}

// An export fails at its first missing file: the fetches still running are cancelled and the ones
// waiting for a download slot never start, so the service sees about one round of requests, not
// one for every file of the document.
TEST_F(DocumentLibraryService, AnExportFailingAtAMissingFileStopsFetchingTheOthers) {

    // Twenty pages, each with a content file of its own; "p00" is the one the service lacks (no
    // route: 404), the others stay held at the storage until the test lets them go.
    constexpr int files = 20;
    Json pages = Json::array();
    for (int i = 0; i < files; ++i) {
        const std::string name = (i < 10 ? "content/p0" : "content/p") + std::to_string(i) + ".pdf";
        pages.push_back({{"pageIndex", i}, {"size", "210x297mm"}, {"contentPath", name}});
    }
    service.setRoutes(
        {{"routes",
          {{{"method", "GET"}, {"path", "/documents/7"},
            {"response", {{"json", {{"title", "Report"}, {"documentVersion", 3}, {"pages", pages}}}}}},
           {{"pattern", "/documents/7/content_2Fp(0[1-9]|1[0-9])\\.pdf"}, {"response", {{"presign", {{"mode", "redirect"}}}}}},
           {{"prefix", "/bucket/"}, {"response", {{"storage", true}, {"hold", "file"}}}}}}});
    const auto fileRequests = [this] {
        int count = 0;
        for (const RecordedRequest& request : service.requests())
            count += request.path.rfind("/documents/7/content_2F", 0) == 0 ? 1 : 0;
        return count;
    };

    DocumentLibrary library(*client, folder.path() / "Documents", log);
    std::optional<int> status;
    const SharedTask<void> exporting([](DocumentLibrary& l, fs::path destination, std::optional<int>& failed) -> QCoro::Task<> {
        try {
            co_await l.exportPDF(summaryOf("7", 3), destination);
            failed = 0;
        } catch (const APIError& error) {
            failed = error.statusCode();
        }
    }(library, folder.path() / "out.pdf", status));
    // It ends while the other files are still held: nothing waits for them any more.
    const bool endedWhileHeld = settleUntil([&] { return exporting.isDone(); }, 30s);
    service.releaseAll("file");
    EXPECT_TRUE(endedWhileHeld);
    ASSERT_TRUE(settleUntil([&] { return exporting.isDone(); }));
    EXPECT_EQ(status, std::optional<int>(404));
    // The first round of slots, and at most the one handed on as the missing file's ended.
    EXPECT_LE(fileRequests(), static_cast<int>(DocumentLibrary::maxConcurrentDownloads) + 1);
    EXPECT_FALSE(fs::exists(folder.path() / "out.pdf"));
}
