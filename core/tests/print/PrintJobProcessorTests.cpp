// The print job processor over fakes: a folder source in the daemon's spool layout, a recording
// environment, and the real client, uploader and package builder on a scripted transport.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <QProcess>

#include "APIClientTestSupport.h"
#include "FolderPrintJobSource.h"
#include "Gate.h"
#include "HandwritingFixtures.h"
#include "HeldWorker.h"
#include "Json.h"
#include "AtomicFile.h"
#include "Error.h"
#include "Localization.h"
#include "PavluneConstants.h"
#include "PdfFixtures.h"
#include "PrintTestSupport.h"
#include "print/RecordingPrintEnvironment.h"
#include "RunTask.h"
#include "ScopedVariable.h"
#include "TestFolder.h"
#include "RecordingAnalyticsSink.h"
#include "pdfclient/PdfWorkerClient.h"
#include "pdfclient/PdfWorkerQueue.h"
#include "print/PrintJobProcessor.h"

using namespace pavlune;
using namespace testing_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A one-page PDF, made once.
const std::string& onePagePDF() {
    static const std::string bytes = [] {
        TestFolder folder;
        const fs::path file = folder.path() / "page.pdf";
        pavlune::testkit::writePdf(file, {pavlune::testkit::FixturePage("0 0 100 100 re f")});
        return pavlune::testkit::readFile(file);
    }();
    return bytes;
}

ReceivedJob makeJob(const std::string& id, const std::string& title = "Minutes", int secondsAgo = 60) {
    ReceivedJob job;
    job.id = id;
    job.ippJobID = 7;
    job.title = title;
    job.userName = "alice";
    job.uid = 1000;
    job.receivedAt = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()) -
                     std::chrono::seconds(secondsAgo);
    job.documentBytes = 1234;
    return job;
}

// The document service behind the scripted transport: presign, storage, property JSON, push.
struct ServiceScript {
    // Presign answers 401 for files whose path starts with this, this many times in all.
    std::string expiringPrefix = "thumbnail";
    int expiries = 0;
    // The storage answer waits here when set; then answers this status.
    Gate* storageGate = nullptr;
    int storageStatus = 200;
    int versionCounter = 0;
    std::vector<std::string> storagePuts;  // file ids, in order
    std::vector<std::string> properties;   // bodies
    int pushes = 0;
    Gate contentStored;

    ScriptedTransport::Handler handler() {
        return [this](const HTTPRequest& request) -> QCoro::Task<HTTPResponse> {
            const std::string path = request.url.path(QUrl::FullyEncoded).toStdString();
            const std::string host = request.url.host().toStdString();
            if (host == "storage.test") {
                if (storageGate) co_await storageGate->wait();
                if (storageStatus != 200) co_return respond(storageStatus);
                storagePuts.push_back(path.substr(path.rfind('/') + 1));
                if (path.find("content_2Fcontent.pdf") != std::string::npos) contentStored.open();
                co_return withHeader(respond(200), "x-amz-version-id", "v" + std::to_string(++versionCounter));
            }
            if (path == "/login/refresh") co_return respond(401);
            if (path == "/push") {
                ++pushes;
                co_return respond(200);
            }
            const auto slash = path.find('/', std::string("/documents/").size());
            if (path.rfind("/documents/", 0) == 0 && slash != std::string::npos) {
                const std::string fileID = path.substr(slash + 1);
                if (expiries > 0 && fileID.rfind(expiringPrefix, 0) == 0) {
                    // After the content is stored, so a retry shows which files it skips.
                    co_await contentStored.wait();
                    --expiries;
                    co_return respond(401);
                }
                HTTPResponse redirect = respond(302);
                redirect.headers.emplace_back("Location", QByteArray::fromStdString("https://storage.test/bucket" + path));
                co_return redirect;
            }
            if (path.rfind("/documents/", 0) == 0) {
                properties.push_back(request.body.value_or(QByteArray()).toStdString());
                co_return respond(200, "{}");
            }
            co_return respond(404);
        };
    }
};

class ProcessorTest : public ::testing::Test {
public:
    ProcessorTest() {
        fs::create_directories(spool);
        analytics.setSink(sink);
        environment.signIn = [this] {
            if (signInAs.empty()) return false;
            const std::string account = signInAs.front();
            signInAs.erase(signInAs.begin());
            store->save(*signedInStore(account)->load());
            return true;
        };
    }

    void makeProcessor() {
        processor.reset();
        processor = std::make_unique<PrintJobProcessor>(environment, source, client, uploader, workRoot, journalFile, log,
                                                        analytics, &std::chrono::system_clock::now, pdfWork);
    }

    void pass() {
        if (!processor) makeProcessor();
        processor->processPending();
        runTask(processor->waitUntilIdle());
    }

    void addJob(const ReceivedJob& job, const std::string& bytes = onePagePDF()) {
        FolderPrintJobSource::addJob(spool, job, bytes);
    }

    std::string logText() const { return allLogText(logFolder.path()); }
    bool logged(const std::string& text) const { return logText().find(text) != std::string::npos; }

    std::vector<std::string> events() const {
        std::vector<std::string> found;
        for (const auto& call : sink->calls()) {
            if (call.kind != RecordingAnalyticsSink::Call::Kind::event) continue;
            std::string line = call.name;
            for (const auto& [key, value] : call.parameters)
                if (key == "discard_reason" || key == "is_test") line += " " + key + "=" + value;
            found.push_back(line);
        }
        return found;
    }

    std::vector<std::string> journal() const {
        std::vector<std::string> ids;
        const std::string text = testing_support::readFile(journalFile);
        if (text.empty()) return ids;
        const Json parsed = Json::parse(text);
        for (const auto& id : parsed.at("finishedJobIDs")) ids.push_back(id.get<std::string>());
        return ids;
    }

    bool workRootEmpty() const { return !fs::exists(workRoot) || fs::is_empty(workRoot); }

    std::string keptNotice() const {
        return "notify:" + L("パヴルン") + "|" +
               L("印刷データを今は処理できなかったため、プリンターに残しました。あとでもう一度送信します。");
    }
    std::string failureNotice() const {
        return "notify:" + L("パヴルン") + "|" + L("サーバーへの送信に失敗したため、この印刷データは破棄しました。");
    }

    TestFolder root;
    TestFolder logFolder;
    fs::path spool = root.path() / "spool";
    fs::path workRoot = root.path() / "cache" / "Pavlune" / "Jobs";
    fs::path journalFile = root.path() / "state" / "Pavlune" / "print-journal.json";
    DiagnosticLog log{logFolder.path()};
    std::shared_ptr<InMemoryTokenStore> store = signedInStore("account-1");
    ServiceScript script;
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>(script.handler());
    APIClient client{QUrl("https://service.test/"), transport, store, log};
    DocumentUploader uploader{client, log, [](double, CancellationToken) -> QCoro::Task<> { co_return; }};
    AppAnalytics analytics;
    std::shared_ptr<RecordingAnalyticsSink> sink = std::make_shared<RecordingAnalyticsSink>();
    RecordingPrintEnvironment environment;
    std::vector<std::string> signInAs;
    FolderPrintJobSource source{spool};
    PrintJobProcessor::PdfWorkSource pdfWork = &DocumentPackage::workerPdfWork;
    std::unique_ptr<PrintJobProcessor> processor;
};

// The worker's PDF work, each build's page count failing first with the next of `failures`.
PrintJobProcessor::PdfWorkSource failingFirst(std::shared_ptr<std::vector<PdfWorkerError::Kind>> failures) {
    return [failures] {
        DocumentPackage::PdfWork work = DocumentPackage::workerPdfWork();
        work.countPages = [failures, count = work.countPages](fs::path pdf) -> QCoro::Task<int> {
            const auto left = failures;
            if (!left->empty()) {
                const PdfWorkerError::Kind kind = left->front();
                left->erase(left->begin());
                throw PdfWorkerError(kind, "test");
            }
            auto counting = count(std::move(pdf));
            co_return co_await counting;
        };
        return work;
    };
}

struct ProcessorCase {
    const char* name;
    std::function<void(ProcessorTest&)> run;
};

class ProcessorTableTest : public ProcessorTest {
public:
    void TestBody() override {}
};

TEST(PrintJobProcessorTableTest, Cases) {
    const std::vector<ProcessorCase> cases = {
        {"a successful job: activity 0 % to 100 % to none, the outcome reported, finished",
         [](ProcessorTest& t) {
             t.addJob(makeJob("job-a", "Minutes"));
             t.pass();
             EXPECT_EQ(t.source.copied, std::vector<std::string>{"job-a"});
             EXPECT_EQ(t.source.finished, std::vector<std::string>{"job-a"});
             const auto activity = t.environment.callsStartingWith("activity=");
             const std::string sending = "activity=" + L("サーバーに送信中");
             const std::vector<std::string> start = {"activity=" + L("印刷データを受信しています。"),
                                                     "activity=" + L("パヴルン用のデータを作成しています。"), sending,
                                                     sending + " 0%"};
             ASSERT_GE(activity.size(), 6u);
             EXPECT_EQ(std::vector<std::string>(activity.begin(), activity.begin() + 4), start);
             EXPECT_EQ(activity[activity.size() - 2], sending + " 100%");
             EXPECT_EQ(activity.back(), "activity=none");
             EXPECT_EQ(t.environment.callsStartingWith("recordUploaded:").size(), 1u);
             EXPECT_EQ(t.environment.callsStartingWith("markPrintSucceeded").size(), 1u);
             EXPECT_EQ(t.environment.callsStartingWith("notify:").back(),
                       "notify:" + L("印刷が完了しました") + "|" + L("「%@」をパヴルンに送信しました。", {"Minutes"}));
             EXPECT_EQ(t.events(), std::vector<std::string>{"print_sent is_test=false"});
             EXPECT_TRUE(t.logged("Job uploaded id=job-a docID="));
             EXPECT_EQ(t.script.properties.size(), 1u);
             EXPECT_TRUE(t.workRootEmpty());
             EXPECT_TRUE(t.journal().empty());
             EXPECT_TRUE(fs::is_empty(t.spool));
         }},
        {"the test-print title is a test print",
         [](ProcessorTest& t) {
             t.addJob(makeJob("job-t", PavluneConstants::testPrintTitle()));
             t.pass();
             EXPECT_EQ(t.events(), std::vector<std::string>{"print_sent is_test=true"});
         }},
        {"three calls during a pass give exactly one more pass",
         [](ProcessorTest& t) {
             struct GatedSource : FolderPrintJobSource {
                 using FolderPrintJobSource::FolderPrintJobSource;
                 Gate gate;
                 QCoro::Task<std::vector<ReceivedJob>> pendingJobs() override {
                     co_await gate.wait();
                     co_return co_await FolderPrintJobSource::pendingJobs();
                 }
             } gated{t.spool};
             PrintJobProcessor processor(t.environment, gated, t.client, t.uploader, t.workRoot, t.journalFile, t.log,
                                         t.analytics);
             processor.processPending();
             for (int i = 0; i < 3; ++i) processor.processPending();
             drainEvents();
             EXPECT_EQ(gated.listings, 0);
             gated.gate.open();
             runTask(processor.waitUntilIdle());
             EXPECT_EQ(gated.listings, 2);
         }},
        {"cancelled while copying: not a failure, left unfinished for the next run",
         [](ProcessorTest& t) {
             struct GatedCopy : FolderPrintJobSource {
                 using FolderPrintJobSource::FolderPrintJobSource;
                 Gate gate;
                 QCoro::Task<> copyDocument(std::string jobID, fs::path destination) override {
                     co_await gate.wait();
                     co_await FolderPrintJobSource::copyDocument(std::move(jobID), std::move(destination));
                 }
             } gated{t.spool};
             t.addJob(makeJob("job-q"));
             PrintJobProcessor processor(t.environment, gated, t.client, t.uploader, t.workRoot, t.journalFile, t.log,
                                         t.analytics);
             processor.processPending();
             ASSERT_TRUE(spinUntil([&] { return gated.gate.waiting() == 1; }));
             processor.cancel();
             gated.gate.open();
             runTask(processor.waitUntilIdle());
             processor.processPending();  // quitting: no further pass
             runTask(processor.waitUntilIdle());
             EXPECT_EQ(gated.listings, 1);
             EXPECT_TRUE(gated.finished.empty());
             EXPECT_TRUE(t.environment.callsStartingWith("notify:").empty());
             EXPECT_TRUE(t.events().empty());
             EXPECT_FALSE(t.logged("Job failed"));
             EXPECT_EQ(t.environment.activity(), std::nullopt);
             EXPECT_TRUE(t.journal().empty());
             EXPECT_TRUE(t.workRootEmpty());
             t.pass();  // the next run
             EXPECT_EQ(t.source.finished, std::vector<std::string>{"job-q"});
             EXPECT_EQ(t.script.properties.size(), 1u);
         }},
        {"a list that cannot be had ends the pass after one line; the next trigger tries again",
         [](ProcessorTest& t) {
             t.addJob(makeJob("job-l"));
             t.source.failListing = true;
             t.pass();
             EXPECT_TRUE(t.logged("Cannot fetch pending jobs"));
             EXPECT_TRUE(t.source.copied.empty());
             t.source.failListing = false;
             t.pass();
             EXPECT_EQ(t.source.finished, std::vector<std::string>{"job-l"});
         }},
        {"a remembered id is only finished, also by a new processor on the journal",
         [](ProcessorTest& t) {
             t.addJob(makeJob("job-r"));
             t.source.failFinishing = true;
             t.pass();
             EXPECT_TRUE(t.logged("Cannot remove the finished job from the daemon. Will retry id=job-r"));
             EXPECT_EQ(t.journal(), std::vector<std::string>{"job-r"});
             t.pass();
             EXPECT_EQ(t.source.copied.size(), 1u);
             t.makeProcessor();  // the application started again
             t.source.failFinishing = false;
             t.pass();
             EXPECT_EQ(t.source.copied.size(), 1u) << "copied again";
             EXPECT_EQ(t.source.finished.size(), 3u);
             EXPECT_EQ(t.script.properties.size(), 1u) << "uploaded twice";
             EXPECT_TRUE(t.journal().empty());
             EXPECT_TRUE(fs::is_empty(t.spool));
         }},
        {"an id missing from two good listings in a row leaves the journal; a damaged journal reads as empty",
         [](ProcessorTest& t) {
             fs::create_directories(t.journalFile.parent_path());
             writeFileAtomically(t.journalFile, R"({"finishedJobIDs":["gone"]})");
             t.pass();
             EXPECT_EQ(t.journal(), std::vector<std::string>{"gone"}) << "one listing is not enough";
             t.source.failListing = true;
             t.pass();  // no listing: proves nothing either way
             t.source.failListing = false;
             t.pass();
             EXPECT_TRUE(t.journal().empty());
             writeFileAtomically(t.journalFile, "{\"finishedJob");
             t.addJob(makeJob("job-d"));
             t.makeProcessor();
             t.pass();
             EXPECT_EQ(t.source.copied, std::vector<std::string>{"job-d"});
             EXPECT_TRUE(t.logged("Cannot read the print journal"));
         }},
        {"update required: only the notice, the update shown, finished",
         [](ProcessorTest& t) {
             t.environment.updateRequired = true;
             t.store->clear();
             t.addJob(makeJob("job-u"));
             t.pass();
             EXPECT_EQ(t.environment.calls,
                       (std::vector<std::string>{
                           "isUpdateRequired",
                           "notify:" + L("新しいバージョンが必要です") + "|" +
                               L("このバージョンは使えなくなったため、この印刷データは送信しませんでした。"
                                 "新しいバージョンをダウンロードしてください。"),
                           "showUpdateRequired", "activity=none"}));
             EXPECT_EQ(t.events(), std::vector<std::string>{"print_discarded discard_reason=update_required"});
             EXPECT_EQ(t.source.finished, std::vector<std::string>{"job-u"});
             EXPECT_TRUE(t.source.copied.empty());
         }},
        {"signed in: no agreement asked before sign-in; the account check declines",
         [](ProcessorTest& t) {
             t.environment.anyEulaAgreement = false;
             t.environment.termsAcceptedForAccount = false;
             t.addJob(makeJob("job-e"));
             t.pass();
             EXPECT_TRUE(t.environment.callsStartingWith("askEula").empty());
             EXPECT_TRUE(t.environment.callsStartingWith("hasAnyEulaAgreement").empty());
             EXPECT_TRUE(t.logged("Job discarded: terms not accepted for this account"));
             EXPECT_EQ(t.events(), std::vector<std::string>{"print_discarded discard_reason=eula_declined"});
             EXPECT_EQ(t.source.finished, std::vector<std::string>{"job-e"});
         }},
        {"signed out, sign-in declined",
         [](ProcessorTest& t) {
             t.store->clear();
             t.addJob(makeJob("job-s"));
             t.pass();
             EXPECT_TRUE(t.logged("Job discarded: sign-in cancelled"));
             EXPECT_EQ(t.events(), std::vector<std::string>{"print_discarded discard_reason=sign_in_canceled"});
             EXPECT_EQ(t.source.finished, std::vector<std::string>{"job-s"});
         }},
        {"expired once, same account again: only the missing files, then the property JSON",
         [](ProcessorTest& t) {
             t.script.expiries = 1;
             t.signInAs = {"account-1"};
             t.addJob(makeJob("job-same"));
             t.pass();
             EXPECT_EQ(t.script.storagePuts,
                       (std::vector<std::string>{"content_2Fcontent.pdf", "thumbnail_2F0.png"}))
                 << "content and thumbnail once each";
             ASSERT_EQ(t.script.properties.size(), 1u);
             EXPECT_EQ(Json::parse(t.script.properties[0]).at("fileVersions").size(), 2u);
             EXPECT_TRUE(t.logged("Authentication expired during upload. Asking to sign in again docID="));
             EXPECT_TRUE(t.logged("Signed in again. Retrying the interrupted upload once docID="));
             EXPECT_FALSE(t.logged("Signed in with a different account"));
             EXPECT_EQ(t.environment.callsStartingWith("handleAuthError:reauth").size(), 1u);
             EXPECT_EQ(t.environment.callsStartingWith("activity=" + L("サインインを待っています")).size(), 1u);
             EXPECT_EQ(t.events(), std::vector<std::string>{"print_sent is_test=false"});
         }},
        {"expired twice: the failure notice",
         [](ProcessorTest& t) {
             t.script.expiries = 2;
             t.signInAs = {"account-1"};
             t.addJob(makeJob("job-twice"));
             t.pass();
             EXPECT_TRUE(t.script.properties.empty());
             EXPECT_EQ(t.environment.callsStartingWith("notify:").back(), t.failureNotice());
             EXPECT_TRUE(t.logged("Job failed and discarded id=job-twice"));
             EXPECT_EQ(t.source.finished, std::vector<std::string>{"job-twice"});
         }},
        {"setup guide open, through a re-sign-in as another account: no agreement asked, all files again",
         [](ProcessorTest& t) {
             t.environment.setupGuideInProgress = true;
             t.environment.anyEulaAgreement = false;
             t.environment.termsAcceptedForAccount = false;
             t.store->clear();
             t.signInAs = {"account-1", "account-2"};
             t.script.expiries = 1;
             t.addJob(makeJob("job-guide"));
             t.pass();
             EXPECT_EQ(t.environment.callsStartingWith("signInForPrint").size(), 2u);
             EXPECT_TRUE(t.environment.callsStartingWith("askEula").empty());
             EXPECT_TRUE(t.environment.callsStartingWith("ensureTermsAcceptedForAccount").empty());
             EXPECT_TRUE(t.logged("Terms check skipped while the setup guide is open"));
             EXPECT_TRUE(t.logged("Signed in with a different account during the job. Checking the new account"));
             EXPECT_EQ(t.script.storagePuts, (std::vector<std::string>{"content_2Fcontent.pdf", "content_2Fcontent.pdf",
                                                                       "thumbnail_2F0.png"}))
                 << "the content again, then the thumbnail";
             EXPECT_EQ(t.script.properties.size(), 1u);
             EXPECT_EQ(t.events(), std::vector<std::string>{"print_sent is_test=false"});
         }},
        {"another account that declines the agreement: discarded during re-sign-in, no notice",
         [](ProcessorTest& t) {
             t.script.expiries = 1;
             t.signInAs = {"account-2"};
             t.environment.termsAnswers = {true, false};
             t.addJob(makeJob("job-other"));
             t.pass();
             EXPECT_TRUE(t.logged("Terms not accepted for the new account"));
             EXPECT_TRUE(t.logged("Job discarded during re-sign-in id=job-other"));
             EXPECT_TRUE(t.environment.callsStartingWith("notify:").empty());
             EXPECT_EQ(t.events(), std::vector<std::string>{"print_discarded discard_reason=sign_in_canceled"});
             EXPECT_EQ(t.source.finished, std::vector<std::string>{"job-other"});
             EXPECT_TRUE(t.script.properties.empty());
         }},
        {"not a PDF, and an empty job: the failure notice, finished, work root empty",
         [](ProcessorTest& t) {
             t.addJob(makeJob("job-text", "t", 90), "not a PDF at all");
             t.addJob(makeJob("job-empty", "t", 80), "");
             t.pass();
             EXPECT_EQ(t.environment.callsStartingWith("notify:"),
                       (std::vector<std::string>{t.failureNotice(), t.failureNotice()}));
             EXPECT_TRUE(t.logged("Job failed and discarded id=job-text"));
             EXPECT_TRUE(t.logged("Job failed and discarded id=job-empty"));
             EXPECT_EQ(t.source.finished, (std::vector<std::string>{"job-text", "job-empty"}));
             const auto sent = t.events();
             EXPECT_EQ(std::count(sent.begin(), sent.end(), "print_discarded discard_reason=upload_failed"), 2);
             EXPECT_NE(std::find(sent.begin(), sent.end(), "app_error"), sent.end());
             EXPECT_TRUE(t.workRootEmpty());
         }},
        {"a copy that fails: kept at the daemon with one notice and sent once it copies; an id that is no file "
         "name: failed, finished",
         [](ProcessorTest& t) {
             t.addJob(makeJob("job-c"));
             const ReceivedJob unsafe = makeJob("../outside", "t", 30);
             fs::create_directories(t.spool / "unsafe");
             std::ofstream(t.spool / "unsafe" / "job.json") << unsafe.encode();
             t.source.failCopying = true;
             t.pass();
             t.pass();
             EXPECT_EQ(std::count(t.source.finished.begin(), t.source.finished.end(), "job-c"), 0);
             const auto notices = t.environment.callsStartingWith("notify:");
             EXPECT_EQ(std::count(notices.begin(), notices.end(), t.keptNotice()), 1)
                 << "one notice for the kept job over two passes";
             EXPECT_EQ(notices.front(), t.keptNotice());
             EXPECT_TRUE(t.logged("Job kept at the daemon for a later pass id=job-c"));
             EXPECT_FALSE(fs::exists(t.workRoot.parent_path() / "outside"));
             EXPECT_TRUE(t.workRootEmpty());

             t.source.failCopying = false;
             t.pass();
             EXPECT_EQ(std::count(t.source.finished.begin(), t.source.finished.end(), "job-c"), 1);
             EXPECT_TRUE(t.logged("Job uploaded id=job-c"));
             EXPECT_EQ(t.script.properties.size(), 1u);
         }},
        {"a copy that fails at every pass: kept with one notice for four passes, failed and finished at the fifth, "
         "once",
         [](ProcessorTest& t) {
             t.addJob(makeJob("job-never", "t", 20));
             t.source.failCopying = true;
             for (int pass = 1; pass <= 4; ++pass) t.pass();
             EXPECT_TRUE(t.source.finished.empty());
             EXPECT_EQ(t.environment.callsStartingWith("notify:"), std::vector<std::string>{t.keptNotice()});
             t.pass();
             EXPECT_EQ(t.source.finished, std::vector<std::string>{"job-never"});
             EXPECT_EQ(t.environment.callsStartingWith("notify:"),
                       (std::vector<std::string>{t.keptNotice(), t.failureNotice()}));
             EXPECT_TRUE(t.logged("Job could not be copied from the daemon in 5 passes id=job-never"));
             EXPECT_TRUE(t.logged("Job failed and discarded id=job-never"));
             t.pass();
             EXPECT_EQ(t.source.finished, std::vector<std::string>{"job-never"}) << "never tried again";
             EXPECT_TRUE(t.workRootEmpty());
         }},
        {"a build that took the application down twice: the third start discards it with the failure notice",
         [](ProcessorTest& t) {
             t.addJob(makeJob("job-crash", "t", 20));
             t.addJob(makeJob("job-next", "t", 10));
             fs::create_directories(t.journalFile.parent_path());
             std::ofstream(t.journalFile) << R"({"finishedJobIDs": [], "buildStarts": {"job-crash": 2, "gone": 1}})";
             t.pass();
             EXPECT_TRUE(t.logged("Job failed and discarded id=job-crash"));
             EXPECT_EQ(t.environment.callsStartingWith("notify:").front(), t.failureNotice());
             EXPECT_TRUE(t.logged("Job uploaded id=job-next"));
             EXPECT_EQ(t.source.finished, (std::vector<std::string>{"job-crash", "job-next"}));
             EXPECT_FALSE(fs::exists(t.journalFile)) << "no count left behind";
         }},
        {"the PDF worker's failures by cause: one that cannot start keeps the job with one notice; a crash or a "
         "missed deadline is tried once more, quietly, and the second discards the job",
         [](ProcessorTest& t) {
             using Kind = PdfWorkerError::Kind;
             auto failures = std::make_shared<std::vector<Kind>>(
                 std::vector<Kind>{Kind::unavailable, Kind::unavailable, Kind::crashed, Kind::deadline});
             t.pdfWork = failingFirst(failures);
             t.addJob(makeJob("job-w"));
             for (int i = 0; i < 3; ++i) t.pass();
             EXPECT_TRUE(failures->size() == 1);
             EXPECT_TRUE(t.source.finished.empty()) << "left at the daemon";
             EXPECT_EQ(t.environment.callsStartingWith("notify:"), std::vector<std::string>{t.keptNotice()});
             EXPECT_TRUE(t.logged("Job kept at the daemon after a failure of the PDF worker id=job-w"));
             EXPECT_TRUE(t.events().empty());
             t.pass();
             EXPECT_TRUE(failures->empty());
             EXPECT_EQ(t.source.finished, std::vector<std::string>{"job-w"});
             EXPECT_EQ(t.environment.callsStartingWith("notify:"),
                       (std::vector<std::string>{t.keptNotice(), t.failureNotice()}));
             EXPECT_EQ(t.events(),
                       (std::vector<std::string>{"print_discarded discard_reason=upload_failed", "app_error"}));
             EXPECT_FALSE(fs::exists(t.journalFile)) << "no count left behind";
             EXPECT_TRUE(t.workRootEmpty());

             // One crash, then the next pass builds and uploads it.
             failures->push_back(Kind::crashed);
             t.addJob(makeJob("job-once"));
             t.pass();
             EXPECT_EQ(t.source.finished.size(), 1u);
             t.pass();
             EXPECT_TRUE(t.logged("Job uploaded id=job-once"));
             EXPECT_EQ(t.source.finished.back(), "job-once");
             EXPECT_FALSE(fs::exists(t.journalFile));
         }},
        {"folders of jobs no longer listed are removed at the next pass",
         [](ProcessorTest& t) {
             fs::create_directories(t.workRoot / "crashed-job" / "123");
             std::ofstream(t.workRoot / "crashed-job" / "received.pdf") << "printed";
             t.pass();
             EXPECT_TRUE(t.workRootEmpty());
         }},
    };
    for (const ProcessorCase& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessorTableTest fixture;
        c.run(fixture);
    }
}

}  // namespace

namespace {

// A full disk under the work root: a tmpfs of 256 KiB mounted in a private mount namespace, so
// the test needs CAP_SYS_ADMIN (root, as in CI) and leaves the machine's mounts alone. The outer
// test runs the inner one in a child started by unshare(1).
class PrintJobProcessorDiskTest : public ProcessorTest {};

std::string mountNamespace() {
    std::error_code error;
    return fs::read_symlink("/proc/self/ns/mnt", error).string();
}

// Only in a child whose parent test named its own, different, namespace: never the machine's.
bool inPrivateMountNamespace() {
    const char* parent = std::getenv("PAVLUNE_DISK_FULL_PARENT_NAMESPACE");
    const std::string mine = mountNamespace();
    return parent && !mine.empty() && mine != parent;
}

TEST_F(PrintJobProcessorDiskTest, DISABLED_InPrivateMountNamespace) {
    if (!inPrivateMountNamespace())
        GTEST_SKIP() << "run by PrintJobProcessorDiskFullTest in its own mount namespace";
    const fs::path cache = root.path() / "cache";
    fs::create_directories(cache);
    ASSERT_EQ(::mount("tmpfs", cache.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700"), 0)
        << std::strerror(errno);

    // A real PDF, larger than the whole work folder: one page carrying a 2 MB comment.
    const fs::path big = root.path() / "big.pdf";
    pavlune::testkit::writePdf(big, {pavlune::testkit::FixturePage("% " + std::string(2 * 1024 * 1024, 'x') + "\n0 0 10 10 re f")});
    addJob(makeJob("job-big", "big", 20), pavlune::testkit::readFile(big));
    addJob(makeJob("job-small", "small", 10));
    pass();
    pass();
    EXPECT_TRUE(logged("Job kept at the daemon for a later pass id=job-big"));
    EXPECT_TRUE(logged("No space left on device"));
    EXPECT_EQ(environment.callsStartingWith("notify:").front(), keptNotice());
    EXPECT_TRUE(logged("Job uploaded id=job-small")) << "the next job passes once space is back";
    EXPECT_EQ(source.finished, (std::vector<std::string>{"job-small"})) << "the full disk's job stays at the daemon";
    EXPECT_TRUE(workRootEmpty());

    // With room made, the next pass sends it, once.
    ASSERT_EQ(::mount("tmpfs", cache.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV, "size=16m,mode=0700"), 0)
        << std::strerror(errno);
    pass();
    EXPECT_EQ(source.finished, (std::vector<std::string>{"job-small", "job-big"}));
    EXPECT_EQ(environment.callsStartingWith("notify:" + L("パヴルン") + "|" +
                                            L("印刷データを今は処理できなかったため、プリンターに残しました。あとでもう一度送信します。"))
                  .size(),
              1u);
    const std::string text = logText();
    EXPECT_NE(text.find("Job uploaded id=job-big"), std::string::npos);
    EXPECT_EQ(text.find("Job uploaded id=job-big"), text.rfind("Job uploaded id=job-big")) << "uploaded once";
    EXPECT_TRUE(workRootEmpty());
    ::umount2(cache.c_str(), MNT_DETACH);
}

TEST(PrintJobProcessorDiskFullTest, FullDiskKeepsTheJobAtTheDaemonAndTheNextPasses) {
    QProcess probe;
    probe.start("unshare", {"--mount", "--propagation", "private", "true"});
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        GTEST_SKIP() << "no private mount namespace here (needs CAP_SYS_ADMIN): "
                     << probe.readAllStandardError().toStdString();

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PAVLUNE_DISK_FULL_PARENT_NAMESPACE", QString::fromStdString(mountNamespace()));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start("unshare", {"--mount", "--propagation", "private", QCoreApplication::applicationFilePath(),
                            "--gtest_also_run_disabled_tests",
                            "--gtest_filter=PrintJobProcessorDiskTest.DISABLED_InPrivateMountNamespace"});
    ASSERT_TRUE(child.waitForFinished(120000));
    const std::string output = child.readAll().toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
}

}  // namespace

namespace {

// An environment that throws, wherever in the job: the pass ends with the job's id in the log,
// the job stays at the daemon, and the runner is free for the next pass, which sends it once.
TEST(PrintJobProcessorEnvironmentErrorTest, ThePassEndsAndTheJobStaysForTheNext) {
    struct Case {
        const char* name;
        std::string throwOn;
        bool signedOut;
        bool alreadyOnTheService;  // the journal keeps the job: the next pass only finishes it
    };
    const std::vector<Case> cases = {
        {"the update check", "isUpdateRequired", false, false},
        {"the sign-in prompt", "signInForPrint", true, false},
        {"the status line while receiving", "activity=" + L("印刷データを受信しています。"), false, false},
        {"the status line while sending", "activity=" + L("サーバーに送信中") + " 0%", false, true},
        {"the record after the upload", "recordUploaded:", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessorTableTest t;
        if (c.signedOut) {
            t.store->clear();
            t.signInAs = {"account-1"};
        }
        t.environment.throwOn = c.throwOn;
        t.addJob(makeJob("job-x"));
        t.pass();
        EXPECT_TRUE(t.logged("Print pass stopped by an error id=job-x")) << t.logText();
        EXPECT_TRUE(t.logged("environment broke at " + c.throwOn)) << t.logText();
        EXPECT_TRUE(t.source.finished.empty());
        EXPECT_FALSE(t.logged("Job failed"));
        EXPECT_TRUE(t.environment.callsStartingWith("notify:").empty());
        EXPECT_EQ(t.environment.activity(), std::nullopt);
        EXPECT_TRUE(t.workRootEmpty());
        EXPECT_EQ(t.journal(), c.alreadyOnTheService ? std::vector<std::string>{"job-x"} : std::vector<std::string>{});

        t.environment.throwOn.clear();
        t.pass();
        EXPECT_EQ(t.source.listings, 2);
        EXPECT_EQ(t.source.finished, std::vector<std::string>{"job-x"});
        EXPECT_EQ(t.script.properties.size(), 1u) << "sent once";
        EXPECT_TRUE(t.journal().empty());
    }
}

// A quit while a prompt is open: whatever the closing window answers, the job is neither
// discarded nor finished, and the next run asks again.
TEST(PrintJobProcessorQuitTest, AQuitWhileAPromptIsOpenLeavesTheJobAtTheDaemon) {
    struct Case {
        const char* name;
        std::string prompt;
        std::function<void(ProcessorTest&)> setUp;
    };
    const std::vector<Case> cases = {
        {"the agreement before sign-in", "askEula",
         [](ProcessorTest& t) {
             t.store->clear();
             t.environment.anyEulaAgreement = false;
             t.environment.agreesBeforeSignIn = false;
         }},
        {"the sign-in", "signInForPrint", [](ProcessorTest& t) { t.store->clear(); }},
        {"the account's agreement", "ensureTermsAcceptedForAccount",
         [](ProcessorTest& t) { t.environment.termsAcceptedForAccount = false; }},
        {"the sign-in again during the upload", "signInForPrint",
         [](ProcessorTest& t) {
             t.environment.setupGuideInProgress = true;  // no account check before the upload
             t.script.expiries = 1;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessorTableTest t;
        c.setUp(t);
        Gate window;
        t.environment.prompt = &window;
        t.addJob(makeJob("job-p"));
        t.makeProcessor();
        t.processor->processPending();
        ASSERT_TRUE(spinUntil([&] { return window.waiting() == 1; }));
        EXPECT_EQ(t.environment.calls.back(), c.prompt);
        t.processor->cancel();
        window.open();
        runTask(t.processor->waitUntilIdle());

        EXPECT_TRUE(t.source.finished.empty());
        EXPECT_TRUE(t.events().empty()) << "no discard event";
        EXPECT_TRUE(t.environment.callsStartingWith("notify:").empty());
        EXPECT_FALSE(t.logged("Job discarded"));
        EXPECT_FALSE(t.logged("Job failed"));
        EXPECT_TRUE(t.script.properties.empty());
        EXPECT_TRUE(t.journal().empty());
        EXPECT_EQ(t.environment.activity(), std::nullopt);

        // The next run: the prompt is shown again and its answer counts.
        t.environment.prompt = nullptr;
        t.makeProcessor();
        t.pass();
        EXPECT_EQ(t.source.finished, std::vector<std::string>{"job-p"});
    }
}

// The package's PDF work on `queue`'s print lane instead of the application's.
PrintJobProcessor::PdfWorkSource pdfWorkOn(PdfWorkerQueue& queue) {
    return [&queue] {
        DocumentPackage::PdfWork work = DocumentPackage::workerPdfWork();
        work.countPages = [&queue](fs::path pdf) -> QCoro::Task<int> {
            PdfWorkerQueue* const lane = &queue;  // a closure may go before its coroutine
            QCoro::Task<std::int64_t> counting = lane->countPages(std::move(pdf));
            const std::int64_t pages = co_await std::move(counting);
            co_return static_cast<int>(pages);
        };
        return work;
    };
}

bool hasBuildCount(const ProcessorTest& t) {
    const std::string text = testing_support::readFile(t.journalFile);
    return !text.empty() && !Json::parse(text).value("buildStarts", Json::object()).empty();
}

// A build held in the PDF worker, which then ends by a signal from outside: with the quit begun
// first (a logout's SIGTERM reaching the application and its worker alike, Ctrl+C, a kill, a
// crash in the quit's grace) the build's start no longer counts at once, since the program may
// end before the build does, and the job is left at the daemon as it was, unannounced; without a
// quit (the worker hears the logout first) a termination request keeps the job for a later pass,
// quietly. Neither counts against the PDF, and the next run uploads the job once.
TEST(PrintJobProcessorQuitTest, AWorkerEndedDuringTheQuitLeavesTheJobAtTheDaemon) {
    const struct {
        const char* name;
        bool quitFirst;
        int signal;
        const char* logLine;
    } cases[] = {
        {"SIGTERM once the quit began", true, SIGTERM, "Job left at the daemon by the quit id=job-h"},
        {"SIGINT once the quit began", true, SIGINT, "Job left at the daemon by the quit id=job-h"},
        {"SIGKILL once the quit began", true, SIGKILL, "Job left at the daemon by the quit id=job-h"},
        {"a crash once the quit began", true, SIGSEGV, "Job left at the daemon by the quit id=job-h"},
        {"SIGTERM before the quit", false, SIGTERM,
         "Job kept at the daemon: the PDF worker was ended from outside id=job-h"},
        {"SIGHUP before the quit", false, SIGHUP,
         "Job kept at the daemon: the PDF worker was ended from outside id=job-h"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessorTableTest t;
        HeldWorker held(t.root.path() / "worker");
        PdfWorkerQueue queue(held.options());
        t.pdfWork = pdfWorkOn(queue);
        t.addJob(makeJob("job-h"));
        t.makeProcessor();
        t.processor->processPending();
        ASSERT_TRUE(spinUntil([&] { return held.holding() != 0; }));
        EXPECT_EQ(t.environment.activity(), L("パヴルン用のデータを作成しています。"));
        EXPECT_TRUE(hasBuildCount(t));
        std::shared_ptr<Started> quitting;
        if (c.quitFirst) {
            quitting = start(t.processor->quit());
            // The program may end before the build does: its start counts no more.
            ASSERT_TRUE(spinUntil([&] { return !hasBuildCount(t); }));
            EXPECT_FALSE(quitting->done) << "the quit did not wait for the build";
        }
        ::kill(held.holding(), c.signal);
        runTask(t.processor->waitUntilIdle());
        if (quitting) {
            ASSERT_TRUE(spinUntil([&] { return quitting->done; }));
            EXPECT_FALSE(quitting->error);
        }

        EXPECT_TRUE(t.source.finished.empty()) << "finished at the daemon";
        EXPECT_TRUE(t.environment.callsStartingWith("notify:").empty()) << "a notice";
        EXPECT_TRUE(t.events().empty()) << "a discard event";
        EXPECT_FALSE(t.logged("Job failed")) << t.logText();
        EXPECT_TRUE(t.logged(c.logLine)) << t.logText();
        EXPECT_FALSE(hasBuildCount(t)) << "counted against the PDF";
        EXPECT_TRUE(t.journal().empty());
        EXPECT_TRUE(t.workRootEmpty());
        EXPECT_EQ(t.environment.activity(), std::nullopt);
        EXPECT_TRUE(t.script.properties.empty());

        // The next run, with the real worker: uploaded once, finished.
        t.pdfWork = &DocumentPackage::workerPdfWork;
        t.makeProcessor();
        t.pass();
        EXPECT_EQ(t.source.finished, std::vector<std::string>{"job-h"});
        EXPECT_EQ(t.script.properties.size(), 1u);
        EXPECT_TRUE(t.environment.callsStartingWith("notify:" + L("印刷が完了しました")).size() == 1);
    }
}

// Whatever else fails once the quit has begun fails for the quit: the copy from the daemon, the
// transfer to the service. The job stays at the daemon without a notice, and goes up next run.
TEST(PrintJobProcessorQuitTest, AFailureAfterTheQuitBeganIsNotTheJobs) {
    struct FailingGatedCopy : FolderPrintJobSource {
        using FolderPrintJobSource::FolderPrintJobSource;
        Gate* gate = nullptr;
        QCoro::Task<> copyDocument(std::string jobID, fs::path destination) override {
            if (gate) {
                co_await gate->wait();
                throw SystemError(EIO, "the daemon went away");
            }
            co_await FolderPrintJobSource::copyDocument(std::move(jobID), std::move(destination));
        }
    };
    const struct {
        const char* name;
        bool atCopy;  // else at the storage upload
    } cases[] = {{"the copy from the daemon", true}, {"the upload to the storage", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessorTableTest t;
        FailingGatedCopy source{t.spool};
        Gate gate;
        if (c.atCopy) source.gate = &gate;
        else t.script.storageGate = &gate;
        t.script.storageStatus = 503;
        t.addJob(makeJob("job-f"));
        {
            PrintJobProcessor processor(t.environment, source, t.client, t.uploader, t.workRoot, t.journalFile, t.log,
                                        t.analytics);
            processor.processPending();
            ASSERT_TRUE(spinUntil([&] { return gate.waiting() >= 1; })) << t.logText();
            processor.cancel();
            gate.open();
            runTask(processor.waitUntilIdle());
        }
        EXPECT_TRUE(source.finished.empty());
        EXPECT_TRUE(t.environment.callsStartingWith("notify:").empty());
        EXPECT_TRUE(t.events().empty());
        EXPECT_FALSE(t.logged("Job failed")) << t.logText();
        EXPECT_TRUE(t.script.properties.empty());
        EXPECT_TRUE(t.workRootEmpty());

        t.script.storageGate = nullptr;
        t.script.storageStatus = 200;
        t.pass();
        EXPECT_EQ(t.source.finished, std::vector<std::string>{"job-f"});
        EXPECT_EQ(t.script.properties.size(), 1u);
    }
}

// The journal forgets a job only when it was finished or two good listings in a row went
// without it: one short listing never makes the processor send a job again.
TEST(PrintJobProcessorJournalTest, AJobMissingFromOneListingIsNeverSentAgain) {
    struct ShortOnce : FolderPrintJobSource {
        using FolderPrintJobSource::FolderPrintJobSource;
        std::set<std::string> hideNext;
        QCoro::Task<std::vector<ReceivedJob>> pendingJobs() override {
            std::vector<ReceivedJob> jobs = co_await FolderPrintJobSource::pendingJobs();
            std::erase_if(jobs, [&](const ReceivedJob& job) { return hideNext.count(job.id) != 0; });
            hideNext.clear();
            co_return jobs;
        }
    };
    ProcessorTableTest t;
    ShortOnce source{t.spool};
    PrintJobProcessor processor(t.environment, source, t.client, t.uploader, t.workRoot, t.journalFile, t.log,
                                t.analytics);
    const auto pass = [&] {
        processor.processPending();
        runTask(processor.waitUntilIdle());
    };
    t.addJob(makeJob("job-r"));
    source.failFinishing = true;
    pass();
    EXPECT_EQ(t.journal(), std::vector<std::string>{"job-r"});
    source.hideNext = {"job-r"};  // a listing that came back short
    pass();
    EXPECT_EQ(t.journal(), std::vector<std::string>{"job-r"});
    source.failFinishing = false;
    pass();
    EXPECT_EQ(source.copied, std::vector<std::string>{"job-r"});
    EXPECT_EQ(t.script.properties.size(), 1u) << "uploaded twice";
    EXPECT_TRUE(t.journal().empty());
    EXPECT_TRUE(fs::is_empty(t.spool));
}

// The journal lives outside the cache: wiping the cache forgets nothing, and a journal an
// earlier version left in the cache is taken over once and removed.
TEST(PrintJobProcessorJournalTest, TheJournalLivesOutsideTheCacheAndMovesOutOfItOnce) {
    ProcessorTableTest t;
    const fs::path legacy = PrintJobProcessor::legacyJournalFile(t.workRoot);
    fs::create_directories(legacy.parent_path());
    writeFileAtomically(legacy, R"({"finishedJobIDs":["job-old"]})");
    t.addJob(makeJob("job-old", "old", 90));
    t.addJob(makeJob("job-new", "new", 80));
    t.source.failFinishing = true;
    t.pass();
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_EQ(t.source.copied, std::vector<std::string>{"job-new"}) << "job-old is on the service already";
    EXPECT_EQ(t.journal(), (std::vector<std::string>{"job-new", "job-old"}));

    fs::remove_all(t.root.path() / "cache");  // a cache cleaner
    t.source.failFinishing = false;
    t.makeProcessor();
    t.pass();
    EXPECT_EQ(t.source.copied, std::vector<std::string>{"job-new"});
    EXPECT_EQ(t.script.properties.size(), 1u);
    EXPECT_TRUE(fs::is_empty(t.spool));
    EXPECT_TRUE(t.journal().empty());

    ScopedVariable state("XDG_STATE_HOME", "/var/tmp/state-test");
    EXPECT_EQ(PrintJournal::defaultFile(), fs::path("/var/tmp/state-test/Pavlune/print-journal.json"));
}

// A journal that is there but cannot be read stops the pass before any job: read as empty, it
// would send again every job already on the service.
TEST(PrintJobProcessorJournalTest, AJournalThatCannotBeReadStopsThePass) {
    ProcessorTableTest t;
    fs::create_directories(t.journalFile);  // a folder in its place: open, but never read
    t.addJob(makeJob("job-j"));
    t.pass();
    EXPECT_TRUE(t.logged("Cannot read the print journal"));
    EXPECT_EQ(t.source.listings, 0);
    EXPECT_TRUE(t.source.finished.empty());
    fs::remove(t.journalFile);
    t.pass();
    EXPECT_EQ(t.source.finished, std::vector<std::string>{"job-j"});

    // Far larger than any journal is damaged, not unreadable: read as empty, printing goes on.
    writeFileAtomically(t.journalFile, std::string(5 * 1024 * 1024, ' '));
    t.addJob(makeJob("job-k"));
    t.makeProcessor();
    t.pass();
    EXPECT_EQ(t.source.finished, (std::vector<std::string>{"job-j", "job-k"}));
}

// A journal write runs on the pool, and the job is finished at the daemon only once its line is
// on disk; the main thread runs on meanwhile.
TEST(PrintJobProcessorJournalTest, WritesRunOnThePoolAndAreAwaited) {
    ProcessorTableTest t;
    t.environment.updateRequired = true;  // discarded without other work on the pool
    t.pass();                             // the journal is read
    t.addJob(makeJob("job-w"));
    {
        pavlune::testkit::handwriting::PoolBlock block;
        t.processor->processPending();
        ASSERT_TRUE(spinUntil([&] { return t.source.listings == 2; }));
        spinFor(200ms);
        EXPECT_TRUE(t.source.finished.empty());
        EXPECT_FALSE(fs::exists(t.journalFile));
    }
    runTask(t.processor->waitUntilIdle());
    EXPECT_EQ(t.source.finished, std::vector<std::string>{"job-w"});
    EXPECT_TRUE(t.journal().empty());
}

}  // namespace
