// The uploader against the stand-in service: HTTPS through the real transport, the service on
// 127.0.0.1 and its storage on 127.0.0.2, storage answers held until the test lets them go.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "APIClientTestSupport.h"
#include "FakeService.h"
#include "documents/FileIDCodec.h"
#include "FolderPrintJobSource.h"
#include "Localization.h"
#include "PdfFixtures.h"
#include "print/RecordingPrintEnvironment.h"
#include "RecordingAnalyticsSink.h"
#include "print/PrintJobProcessor.h"
#include "Json.h"
#include "api/NetworkTransport.h"
#include "PrintTestSupport.h"
#include "RunTask.h"
#include "TestFolder.h"
#include "async/CancellationError.h"
#include "async/Sleep.h"
#include "documents/DocumentSummary.h"
#include "documents/ServerDocument.h"
#include "print/DocumentUploader.h"

using namespace pavlune;
using namespace testing_support;
using namespace std::chrono_literals;
using Script = nlohmann::json;
namespace fs = std::filesystem;

namespace {

using VersionMap = std::map<std::string, std::string>;

// Too large for 32 bits, so an id narrowed on its way into a path, a log line or the JSON would no
// longer match.
constexpr std::int64_t documentID = 1767225600001;

class UploaderServiceTest : public ::testing::Test {
protected:
    void SetUp() override { makeUploader(60s); }

    // Builds client and uploader anew, so a test can shorten the time-out before its first upload.
    // The old uploader is dropped first because it was constructed from *client, which the next
    // line replaces.
    void makeUploader(std::chrono::milliseconds requestTimeout) {
        uploader.reset();
        client = serviceClient(service, store, log, requestTimeout);
        uploader = std::make_unique<DocumentUploader>(*client, log, recordingSleep());
    }

    // Records each wait and returns at once.
    DocumentUploader::Sleep recordingSleep() {
        // A coroutine lambda reads its captures from the closure, not from its own frame, so the
        // stored function has to outlive each wait. The length is noted before the cancellation
        // check, so a refused wait still counts.
        return [this](double seconds, CancellationToken cancel) -> QCoro::Task<> {
            sleeps.push_back(seconds);
            cancel.throwIfCancelled();
            co_return;
        };
    }

    // Presign for any file of any document, storage on the second host (held when `hold`),
    // the property JSON and the push answered 200.
    void setRoutes(bool hold, Script before = Script::array(), int pushStatus = 200) {
        // The test's own routes go ahead of the defaults. Tests rely on that order to override a
        // default, for example with a 503 for one storage path while the other files are still
        // stored.
        Script storage{{"storage", true}};
        if (hold) storage["hold"] = "storage";
        Script routes = before;
        // A file takes two requests: this PUT, answered with a redirect, and then the PUT under
        // /bucket/ on the storage host. Slashes inside a file path are encoded, so document and
        // file are exactly two segments.
        routes.push_back({{"method", "PUT"}, {"pattern", "/documents/[^/]+/[^/]+"},
                          {"response", {{"presign", {{"mode", "redirect"}}}}}});
        routes.push_back({{"method", "PUT"}, {"prefix", "/bucket/"}, {"response", storage}});
        routes.push_back({{"method", "PUT"}, {"pattern", "/documents/[^/]+"}, {"response", {{"json", Script::object()}}}});
        routes.push_back({{"method", "PUT"}, {"path", "/push"}, {"response", {{"status", pushStatus}}}});
        service.setRoutes({{"routes", routes}});
    }

    // The storage path of a package file.
    static std::string storagePath(const std::string& path) {
        // The file path becomes a single segment: content/content.pdf gives
        // /bucket/documents/1767225600001/content_2Fcontent.pdf.
        return "/bucket/documents/" + std::to_string(documentID) + "/" + APIClient::escape(FileIDCodec::encode(path));
    }

    std::vector<RecordedRequest> storageRequests() const {
        std::vector<RecordedRequest> found;
        for (auto& request : service.requests())
            if (request.path.rfind("/bucket/", 0) == 0) found.push_back(request);
        return found;
    }
    // The exact path leaves out presign requests with their extra segment. The method is not
    // looked at, so a GET of the document would count too. Requests pile up for the life of the
    // fixture, so repeated uploads need a count taken beforehand.
    std::vector<RecordedRequest> propertyRequests() const {
        std::vector<RecordedRequest> found;
        for (auto& request : service.requests())
            if (request.path == "/documents/" + std::to_string(documentID)) found.push_back(request);
        return found;
    }

    std::string logText() const { return allLogText(logFolder.path()); }

    // The shared pointer in the coroutine frame keeps the package alive while the uploader works
    // on a reference to it. The versions are only referenced, so the caller must keep them until
    // the task has ended.
    QCoro::Task<> upload(std::shared_ptr<DocumentPackage> package, DocumentUploader::FileVersions& versions,
                         CancellationToken cancel = {}) {
        std::function<void(DocumentUploader::Progress)> record = [this](DocumentUploader::Progress progress) {
            reports.push_back(progress);
        };
        co_await uploader->upload(*package, versions, std::move(record), cancel);
    }

    FakeService service;
    TestFolder work;
    TestFolder logFolder;
    DiagnosticLog log{logFolder.path()};
    std::shared_ptr<InMemoryTokenStore> store = signedInStore();
    std::unique_ptr<APIClient> client;
    std::unique_ptr<DocumentUploader> uploader;
    std::vector<double> sleeps;
    std::vector<DocumentUploader::Progress> reports;
};

// Twelve pages give thirteen files, twelve thumbnails and the content PDF: enough to fill the
// eight transfer slots and leave five waiting.
TEST_F(UploaderServiceTest, EightInFlightThenTheNinthThenPropertyThenPush) {
    setRoutes(true);
    const auto package = std::make_shared<DocumentPackage>(makePackage(work.path(), 12, documentID));
    ASSERT_EQ(package->referencedPaths.size(), 13u);
    DocumentUploader::FileVersions versions;
    const auto run = start(upload(package, versions));

    ASSERT_TRUE(spinUntil([&] { return service.held("storage") == 8; }));
    // Reaching eight proves only that the slots fill up. The extra half second gives a ninth
    // transfer time to appear if the limit did not hold.
    spinFor(500ms);
    EXPECT_EQ(service.held("storage"), 8);
    EXPECT_EQ(storageRequests().size(), 8u) << "a ninth transfer started while eight were in flight";

    // One answer frees one slot, so exactly one more PUT may follow: nine in total, with eight
    // held again. The property must still be absent, since files are outstanding.
    service.release("storage", 1);
    ASSERT_TRUE(spinUntil([&] { return storageRequests().size() == 9; }));
    spinFor(300ms);
    EXPECT_EQ(storageRequests().size(), 9u);
    EXPECT_TRUE(propertyRequests().empty());

    service.releaseAll("storage");
    ASSERT_TRUE(spinUntil([&] { return run->done; }));
    ASSERT_FALSE(run->error);

    const auto all = service.requests();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().path, "/push");
    const auto properties = propertyRequests();
    ASSERT_EQ(properties.size(), 1u);
    // Every storage PUT came before the property JSON.
    const auto propertyAt = std::find_if(all.begin(), all.end(), [](const RecordedRequest& r) {
        return r.path == "/documents/" + std::to_string(documentID);
    });
    // From the property request to the end nothing may have gone to the storage host. An
    // unsuccessful find_if would give an empty range and also count zero, so this line depends on
    // the size check above.
    EXPECT_EQ(std::count_if(propertyAt, all.end(), [](const RecordedRequest& r) { return r.host == "127.0.0.2"; }), 0);

    const Json sent = Json::parse(properties[0].body.toStdString());
    const auto stored = versions.all();
    EXPECT_EQ(stored.size(), 13u);
    EXPECT_EQ(sent.at("fileVersions").get<VersionMap>(), stored);
    for (const auto& path : package->referencedPaths) EXPECT_EQ(stored.count(path), 1u) << path;

    // Thirteen files and the property make 14 steps. With the opening report of 0 that is 15
    // reports, and report i must have i steps completed, so none is skipped or repeated. The push
    // adds no step.
    ASSERT_EQ(reports.size(), 15u);
    EXPECT_EQ(reports.front(), (DocumentUploader::Progress{0, 14}));
    EXPECT_EQ(reports.back(), (DocumentUploader::Progress{14, 14}));
    for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_EQ(reports[i].completed, static_cast<int>(i));
    EXPECT_NE(logText().find("PUT document metadata docID=" + std::to_string(documentID) + " fileVersions=13"),
              std::string::npos);
    EXPECT_NE(logText().find("Document upload completed docID=" + std::to_string(documentID) + " files=13"),
              std::string::npos);
    EXPECT_NE(logText().find("PUSH notification completed docID=" + std::to_string(documentID)), std::string::npos);
}

// Three 503s cost three waits and the fourth attempt succeeds. With six, the first attempt and its
// five retries are all refused, and the upload fails as throttled after five waits; the storage
// answer queued behind them is never reached.
TEST_F(UploaderServiceTest, ThrottledStorageIsWaitedOutFiveTimesAtMost) {
    const std::string throttledPath = "thumbnail/1.png";
    struct Case {
        const char* name;
        int throttled;
        bool succeeds;
    };
    for (const Case& c : {Case{"three 503s then 200", 3, true}, Case{"six 503s", 6, false}}) {
        SCOPED_TRACE(c.name);
        sleeps.clear();
        Script answers = Script::array();
        for (int i = 0; i < c.throttled; ++i) answers.push_back({{"status", 503}});
        answers.push_back({{"storage", true}});
        setRoutes(false, Script::array({{{"method", "PUT"}, {"path", storagePath(throttledPath)}, {"responses", answers}}}));
        // Both cases share one service and one log folder, so earlier property requests and log
        // lines are counted here and allowed for below.
        const std::size_t propertiesBefore = propertyRequests().size();
        const fs::path folder = work.path() / c.name;
        const auto package = std::make_shared<DocumentPackage>(makePackage(folder, 2, documentID));
        DocumentUploader::FileVersions versions;
        const std::size_t linesBefore = [&] {
            std::size_t n = 0;
            for (std::size_t at = 0; (at = logText().find("API throttled: ", at)) != std::string::npos; ++at) ++n;
            return n;
        }();
        if (c.succeeds) {
            runTask(upload(package, versions));
            EXPECT_EQ(propertyRequests().size(), propertiesBefore + 1);
        } else {
            try {
                runTask(upload(package, versions));
                ADD_FAILURE() << "the upload succeeded";
            } catch (const APIError& error) {
                EXPECT_EQ(error.kind(), APIError::Kind::throttled);
            }
            EXPECT_EQ(propertyRequests().size(), propertiesBefore) << "property JSON stored after a failure";
        }
        const int waits = std::min(c.throttled, 5);
        ASSERT_EQ(sleeps.size(), static_cast<std::size_t>(waits));
        // The base wait doubles from 0.5 s to 8 s and may vary by 15 per cent either way: the
        // first lies between 0.5 * 0.85 = 0.425 and 0.5 * 1.15 = 0.575, the fifth between 6.8 and
        // 9.2.
        const double low[] = {0.425, 0.85, 1.7, 3.4, 6.8};
        const double high[] = {0.575, 1.15, 2.3, 4.6, 9.2};
        const std::string text = logText();
        std::size_t found = 0;
        for (std::size_t at = 0; (at = text.find("API throttled: ", at)) != std::string::npos; ++at) ++found;
        EXPECT_EQ(found - linesBefore, static_cast<std::size_t>(waits));
        for (int n = 0; n < waits; ++n) {
            EXPECT_GE(sleeps[n], low[n]);
            EXPECT_LE(sleeps[n], high[n]);
            // The logged delay is cut to whole milliseconds, not rounded: a wait of 0.4567 s is
            // logged as 456ms. The retry number starts at 1, so the first line reads retry=1/5.
            const std::string line = "API throttled: " + throttledPath + "; retry=" + std::to_string(n + 1) +
                                     "/5; delay=" + std::to_string(static_cast<long long>(sleeps[n] * 1000)) + "ms";
            EXPECT_NE(text.find(line), std::string::npos) << line;
        }
    }
}

TEST_F(UploaderServiceTest, StoredVersionsAreNotSentAgain) {
    setRoutes(false);
    struct Case {
        const char* name;
        int pages;
    };
    for (const Case& c : {Case{"every file versioned", 3}, Case{"no files", 0}}) {
        SCOPED_TRACE(c.name);
        reports.clear();
        const auto package = std::make_shared<DocumentPackage>(makePackage(work.path() / c.name, c.pages, documentID));
        DocumentUploader::FileVersions versions;
        for (const auto& path : package->referencedPaths) versions.set(path, "v-" + path);
        const std::size_t before = service.requests().size();
        runTask(upload(package, versions));

        const int n = static_cast<int>(package->referencedPaths.size());
        // The first report already counts the skipped files. Three pages give four files, so the
        // reports are 4 of 5 and then, once the property is stored, 5 of 5.
        EXPECT_EQ(reports, (std::vector<DocumentUploader::Progress>{{n, n + 1}, {n + 1, n + 1}}));
        const auto all = service.requests();
        ASSERT_EQ(all.size(), before + 2) << "only the property JSON and the push";
        EXPECT_EQ(all[before].path, "/documents/" + std::to_string(documentID));
        EXPECT_EQ(Json::parse(all[before].body.toStdString()).at("fileVersions").get<VersionMap>(),
                  versions.all());
        EXPECT_EQ(all[before + 1].path, "/push");
    }
}

// A long document's property runs to megabytes; the service keeps it whole and gives it back.
TEST_F(UploaderServiceTest, LongDocumentPropertyIsStoredAndReadBack) {
    // These routes stand ahead of the defaults so that the property goes into the service's
    // document store, from which the GET and the list then read.
    setRoutes(false, Script::array({{{"path", "/documents"}, {"response", {{"documents", true}}}},
                                    {{"method", "PUT"}, {"pattern", "/documents/[^/]+"}, {"response", {{"documents", true}}}},
                                    {{"method", "GET"}, {"pattern", "/documents/[^/]+"}, {"response", {{"documents", true}}}}}));
    auto package = std::make_shared<DocumentPackage>(makePackage(work.path(), 1, documentID));
    // Pages without files of their own: only the property's size matters here.
    constexpr int pages = 4000;
    std::vector<PageProperties> list;
    // Only the properties are replaced. referencedPaths still names the files made for one page,
    // so the upload sends few files and one very large JSON.
    for (int index = 0; index < pages; ++index) list.emplace_back(index, "215.9x279.4mm");
    package->properties = DocumentProperties(pages, "Long report", 1767225600, list);
    DocumentUploader::FileVersions versions;
    runTask(upload(package, versions));

    const auto sent = propertyRequests();
    ASSERT_EQ(sent.size(), 1u);
    // bodyLength is used because a record keeps only part of a long body. Passing 1,048,576 bytes
    // with 4000 pages takes more than 262 bytes a page.
    ASSERT_GT(sent[0].bodyLength, 1u << 20) << "the property is not longer than what a record keeps";
    const ServerDocument stored = runTask(client->document(std::to_string(documentID)));
    EXPECT_EQ(stored.pages().size(), static_cast<std::size_t>(pages));
    const std::vector<DocumentSummary> listed = runTask(client->documentList());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, std::to_string(documentID));
    EXPECT_EQ(listed[0].pageCount, pages);
}

// By the time of the push the files and the property are stored, so its failure is logged and not
// thrown. One page gives two files, and with the property the last report is 3 of 3.
TEST_F(UploaderServiceTest, FailingPushLeavesTheUploadSuccessful) {
    setRoutes(false, Script::array(), 500);
    const auto package = std::make_shared<DocumentPackage>(makePackage(work.path(), 1, documentID));
    DocumentUploader::FileVersions versions;
    runTask(upload(package, versions));
    EXPECT_EQ(reports.back(), (DocumentUploader::Progress{3, 3}));
    const std::string text = logText();
    const std::string line = "PUSH notification failed after successful upload docID=" + std::to_string(documentID);
    const auto at = text.find(line);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(text.find(line, at + 1), std::string::npos) << "the push is not retried";
    EXPECT_EQ(text.find("PUSH notification completed"), std::string::npos);
}

// Cancellation has to reach transfers that are already waiting for an answer. The ten seconds
// allowed are well below the fixture's 60 s request time-out, so the run cannot be ending through
// a time-out.
TEST_F(UploaderServiceTest, CancelledWhileTransfersAreHeld) {
    setRoutes(true);
    const auto package = std::make_shared<DocumentPackage>(makePackage(work.path(), 12, documentID));
    DocumentUploader::FileVersions versions;
    CancellationToken cancel;
    const auto run = start(upload(package, versions, cancel));
    ASSERT_TRUE(spinUntil([&] { return service.held("storage") == 8; }));

    cancel.cancel();
    ASSERT_TRUE(spinUntil([&] { return run->done; }, 10s));
    EXPECT_TRUE(run->failedWith<CancellationError>());
    // The stand-in sees every held connection closed: nothing is left open.
    ASSERT_TRUE(spinUntil([&] { return service.held("storage") == 0; }));
    EXPECT_EQ(service.abandoned("storage"), 8);
    // Five of the thirteen files had not started, and none of them may start after the
    // cancellation. No version is recorded either, because no storage answer was released.
    spinFor(300ms);
    EXPECT_EQ(storageRequests().size(), 8u);
    EXPECT_TRUE(propertyRequests().empty());
    EXPECT_TRUE(versions.all().empty());
}

TEST_F(UploaderServiceTest, CancelledDuringBackOff) {
    // Waits that would outlast the test unless cancelled.
    int waiting = 0;
    uploader = std::make_unique<DocumentUploader>(
        *client, log, [&waiting](double seconds, CancellationToken cancel) -> QCoro::Task<> {
            ++waiting;
            // Each second becomes ten minutes: even the shortest first wait of 0.425 s turns into
            // 255 s, far beyond the ten seconds allowed for the cancellation.
            co_await sleepFor(std::chrono::milliseconds(static_cast<long long>(seconds * 600'000)), cancel);
        });
    setRoutes(false, Script::array({{{"method", "PUT"}, {"prefix", "/bucket/"}, {"response", {{"status", 503}}}}}));
    const auto package = std::make_shared<DocumentPackage>(makePackage(work.path(), 2, documentID));
    DocumentUploader::FileVersions versions;
    CancellationToken cancel;
    const auto run = start(upload(package, versions, cancel));
    // Two pages give three files, and each gets a 503 and enters its first wait. A second wait for
    // the same file cannot come this soon, so three waits mean three files.
    ASSERT_TRUE(spinUntil([&] { return waiting == 3; }));

    cancel.cancel();
    ASSERT_TRUE(spinUntil([&] { return run->done; }, 10s));
    EXPECT_TRUE(run->failedWith<CancellationError>());
    EXPECT_TRUE(propertyRequests().empty());
}

TEST_F(UploaderServiceTest, StalledStoragePutFailsTheJobAndEndsTheOthers) {
    // A whole job through the processor: the content's storage PUT stalls past a short time-out
    // while the thumbnails' answers are held.
    makeUploader(1500ms);
    // The content file stalls while the thumbnails keep the held route. With eight slots that
    // makes one stalled and seven held, and five files not started.
    setRoutes(true, Script::array({{{"method", "PUT"}, {"pattern", "/bucket/documents/[0-9]+/content_2Fcontent\\.pdf"},
                                    {"response", {{"stall", 60}}}}}));
    const fs::path spool = work.path() / "spool";
    const fs::path pdf = work.path() / "twelve.pdf";
    pavlune::testkit::writePdf(pdf, std::vector<pavlune::testkit::FixturePage>(12, pavlune::testkit::FixturePage("0 0 9 9 re f")));
    ReceivedJob job;
    job.id = "33333333-3333-4333-8333-333333333333";
    job.title = "Twelve";
    job.receivedAt = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    FolderPrintJobSource::addJob(spool, job, pavlune::testkit::readFile(pdf));
    FolderPrintJobSource source(spool);
    RecordingPrintEnvironment environment;
    AppAnalytics analytics;
    PrintJobProcessor processor(environment, source, *client, *uploader, work.path() / "cache" / "Jobs",
                                work.path() / "state" / "print-journal.json", log, analytics);

    processor.processPending();
    runTask(processor.waitUntilIdle());

    EXPECT_EQ(environment.callsStartingWith("notify:"),
              std::vector<std::string>{"notify:" + L("パヴルン") + "|" +
                                       L("サーバーへの送信に失敗したため、この印刷データは破棄しました。")});
    EXPECT_NE(logText().find("Job failed and discarded id=" + job.id), std::string::npos);
    // The job is finished even though it failed: it is discarded rather than kept for another try.
    EXPECT_EQ(source.finished, std::vector<std::string>{job.id});
    // The held transfers were ended with it: nothing is left open, and none started after.
    ASSERT_TRUE(spinUntil([&] { return service.held("storage") == 0; }));
    // Seven, because the stalled content transfer is not in the held group. Together they are the
    // eight storage requests, so none of the five waiting files took a freed slot.
    EXPECT_EQ(service.abandoned("storage"), 7);
    spinFor(300ms);
    EXPECT_EQ(storageRequests().size(), 8u);
    // Covers any document id, not just the fixture's. The prefix /documents/ is 11 characters
    // long, so the search from index 11 finds the slash before the file segment in a presign path,
    // while a property path such as /documents/123 has none.
    for (const auto& request : service.requests())
        EXPECT_FALSE(request.path.rfind("/documents/", 0) == 0 && request.path.find('/', 11) == std::string::npos)
            << "property JSON stored: " << request.path;
}

// Quitting is not a failure: the job has to stay in the spool, without a notice or a discard
// event, so that a later run can pick it up.
TEST_F(UploaderServiceTest, QuitDuringHeldTransfersLeavesTheJobForTheNextRun) {
    setRoutes(true);
    const fs::path spool = work.path() / "spool";
    const fs::path pdf = work.path() / "one.pdf";
    pavlune::testkit::writePdf(pdf, {pavlune::testkit::FixturePage("0 0 9 9 re f")});
    ReceivedJob job;
    job.id = "44444444-4444-4444-8444-444444444444";
    job.title = "One";
    job.receivedAt = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    FolderPrintJobSource::addJob(spool, job, pavlune::testkit::readFile(pdf));
    FolderPrintJobSource source(spool);
    RecordingPrintEnvironment environment;
    AppAnalytics analytics;
    const auto sink = std::make_shared<RecordingAnalyticsSink>();
    analytics.setSink(sink);
    const fs::path workRoot = work.path() / "cache" / "Jobs";
    const fs::path journalFile = work.path() / "state" / "print-journal.json";
    PrintJobProcessor processor(environment, source, *client, *uploader, workRoot, journalFile, log, analytics);

    processor.processPending();
    ASSERT_TRUE(spinUntil([&] { return service.held("storage") == 2; }));
    processor.cancel();
    runTask(processor.waitUntilIdle());

    EXPECT_TRUE(source.finished.empty());
    EXPECT_TRUE(environment.callsStartingWith("notify:").empty());
    EXPECT_TRUE(sink->calls().empty()) << "no discard event";
    EXPECT_EQ(logText().find("Job failed"), std::string::npos);
    EXPECT_TRUE(fs::exists(spool / job.id));
    EXPECT_FALSE(fs::exists(journalFile));
    // is_empty throws if the folder does not exist, so this also requires the root to be there,
    // with the job's own working folder removed.
    EXPECT_TRUE(fs::is_empty(workRoot));
    ASSERT_TRUE(spinUntil([&] { return service.held("storage") == 0; }));
    EXPECT_EQ(service.abandoned("storage"), 2);
    EXPECT_TRUE(propertyRequests().empty());
}

TEST(UploaderCheckTest, UnsafeOrMissingPathsFailBeforeAnyRequest) {
    TestFolder work;
    TestFolder logFolder;
    DiagnosticLog log(logFolder.path());
    auto transport = std::make_shared<ScriptedTransport>(answerFrom({}));
    APIClient client(QUrl("https://service.invalid/"), transport, signedInStore(), log);
    DocumentUploader uploader(client, log);
    struct Case {
        const char* path;
        const char* message;
    };
    for (const Case& c : {Case{"../escape.png", "unsafe path ../escape.png"}, Case{"thumbnail/9.png", "missing thumbnail/9.png"}}) {
        // The package is complete but for one added path. Its other files could be sent, so the
        // empty request list at the end shows that the paths are checked as a whole before the
        // first transfer starts.
        auto package = makePackage(work.path(), 1);
        package.referencedPaths.push_back(c.path);
        DocumentUploader::FileVersions versions;
        try {
            runTask(uploader.upload(package, versions, [](DocumentUploader::Progress) {}));
            ADD_FAILURE() << c.path;
        } catch (const APIError& error) {
            EXPECT_EQ(error.kind(), APIError::Kind::invalidResponse);
            EXPECT_EQ(error.detail(), c.message);
        }
    }
    EXPECT_TRUE(transport->requests.empty());
}

}  // namespace
