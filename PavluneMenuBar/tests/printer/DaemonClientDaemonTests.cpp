// The daemon client against a whole daemon: the test daemon program with its spool, log and link
// under a temporary root, its jobs put in place by the daemon's own job store.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "APIClientTestSupport.h"
#include "DaemonConfiguration.h"
#include "IPPTestClient.h"
#include "JobStore.h"
#include "LinkTestSupport.h"
#include "MenuBarTestSupport.h"
#include "RunTask.h"
#include "SecureRandom.h"
#include "TestFiles.h"
#include "TestProcess.h"
#include "analytics/AppAnalytics.h"
#include "InMemoryTokenStore.h"
#include "print/PrintJobProcessor.h"
#include "print/RecordingPrintEnvironment.h"
#include "printer/DaemonClient.h"
#include "printer/DaemonClientError.h"

using namespace pavlune;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using menubartest::appLogCount;
using menubartest::pumpUntil;
using testing_support::runTask;

namespace {

// The test daemon in `root`, started and stopped as the service manager would.
class TestDaemon {
public:
    explicit TestDaemon(fs::path root) : root_(std::move(root)) {
        fs::create_directories(root_);
        const DaemonConfiguration configuration{.authUser = "pavlune",
                                                .authSecret = "test-secret",
                                                .port = pavlune::testkit::freeLoopbackPort(),
                                                .printerUUID = "3f1c2b7e-9a4d-4e8f-b6a5-0d2c1e3f4a5b"};
        configuration.save(root_ / "printerd.json");
    }
    ~TestDaemon() { stop(); }

    fs::path socket() const { return root_ / "printerd.sock"; }
    fs::path spool() const { return root_ / "Spool"; }

    void start() {
        pid_ = testprocess::spawn({PAVLUNE_TEST_DAEMON, root_.string()}, {}, root_ / "daemon.out", root_ / "daemon.out");
        // Up once its link accepts a connection.
        const bool up = menubartest::pumpUntil([&] {
            try {
                return LinkClient::connect(socket(), {}, {::getuid()}) != nullptr;
            } catch (const std::exception&) {
                return false;
            }
        });
        if (!up) throw std::runtime_error("the test daemon did not start: " + readTextFile(root_ / "daemon.out"));
    }

    // SIGTERM; true when it ended with status 0.
    bool stop() {
        if (pid_ < 0) return true;
        ::kill(pid_, SIGTERM);
        const int status = testprocess::wait(std::exchange(pid_, -1), 30s);
        return status == 0;
    }

private:
    fs::path root_;
    pid_t pid_ = -1;
};

class DaemonClientDaemonTest : public ::testing::Test {
protected:
    void SetUp() override { daemon.start(); }

    // A job of this user holding `bytes`, stored as the daemon stores a received job.
    // The daemon is stopped meanwhile and learns of the job as it starts again: its listings read
    // the jobs it knows of, not the whole spool.
    ReceivedJob addJob(const std::string& bytes) {
        daemon.stop();
        const fs::path upload = folder.path() / "upload.pdf";
        writeTextFile(upload, bytes);
        DiagnosticLog log(folder.path() / "store-log");
        JobStore store(daemon.spool(), log);
        const ReceivedJob job = store.store(upload, ++ippJobID, "document", "tester", ::getuid());
        daemon.start();
        return job;
    }

    TestFolder folder;
    TestDaemon daemon{folder.path() / "root"};
    DaemonClient client{nullptr, daemon.socket(), {::getuid()}};
    int ippJobID = 0;
};

std::string randomPDF(std::size_t size) {
    std::string bytes = "%PDF-1.4\n";
    const auto random = secureRandomBytes(size - bytes.size());
    bytes.append(random.begin(), random.end());
    return bytes;
}

}  // namespace

TEST_F(DaemonClientDaemonTest, CopiesAJobByteForByteOverAnExistingFile) {
    const std::string pdf = randomPDF(8 * 1024 * 1024 + 12345);
    const ReceivedJob job = addJob(pdf);
    const auto jobs = runTask(client.pendingJobs());
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].id, job.id);
    EXPECT_EQ(jobs[0].documentBytes, static_cast<std::int64_t>(pdf.size()));

    const fs::path destination = folder.path() / "copy.pdf";
    writeTextFile(destination, std::string(20 * 1024 * 1024, 'x'));  // longer than the job: truncated
    ::chmod(destination.c_str(), 0644);
    runTask(client.copyDocument(job.id, destination));
    EXPECT_TRUE(readTextFile(destination) == pdf);
    struct stat info {};
    ASSERT_EQ(::stat(destination.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // Finished: gone from the daemon, and finishing it again is no failure.
    runTask(client.finishJob(job.id));
    EXPECT_TRUE(runTask(client.pendingJobs()).empty());
    EXPECT_FALSE(fs::exists(daemon.spool() / job.id));
    runTask(client.finishJob(job.id));
    EXPECT_NE(readTextFile(folder.path() / "root" / "Logs" / "printerd.log").find("Job " + job.id + " finished by uid="),
              std::string::npos);
}

TEST_F(DaemonClientDaemonTest, AnEmptyJobGivesAnEmptyFile) {
    const ReceivedJob job = addJob("");
    const fs::path destination = folder.path() / "empty.pdf";
    runTask(client.copyDocument(job.id, destination));
    EXPECT_EQ(fs::file_size(destination), 0u);
    EXPECT_EQ(fs::status(destination).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(DaemonClientDaemonTest, UnknownJobsAreNotFound) {
    for (const std::string id : {"0b9d6a1e-2f3c-4d5e-8f70-112233445566", "../Spool", "", ".hidden"}) {
        try {
            runTask(client.copyDocument(id, folder.path() / "copy.pdf"));
            ADD_FAILURE() << "copied " << id;
        } catch (const DaemonClientError& error) {
            EXPECT_EQ(error.kind(), DaemonClientError::Kind::documentUnavailable) << id;
            EXPECT_EQ(error.detail(), "job not found") << id;
        }
        EXPECT_FALSE(fs::exists(folder.path() / "copy.pdf"));
        runTask(client.finishJob(id));
    }
}

TEST_F(DaemonClientDaemonTest, AFailedDestinationLeavesNoDescriptorOpen) {
    const ReceivedJob job = addJob(randomPDF(64 * 1024));
    // The link is made and the thread pool running before counting.
    runTask(client.copyDocument(job.id, folder.path() / "first.pdf"));
    const std::size_t before = linktest::openDescriptorCount();
    for (const fs::path& destination : {folder.path() / "missing" / "copy.pdf", folder.path()}) {
        try {
            runTask(client.copyDocument(job.id, destination));
            ADD_FAILURE() << "copied into " << destination;
        } catch (const SystemError& error) {
            EXPECT_TRUE(error.errnoValue() == ENOENT || error.errnoValue() == EISDIR) << error.what();
        }
        EXPECT_EQ(linktest::openDescriptorCount(), before) << destination;
    }
    // The job is still there to copy.
    runTask(client.copyDocument(job.id, folder.path() / "copy.pdf"));
    EXPECT_EQ(linktest::openDescriptorCount(), before);
    EXPECT_EQ(fs::file_size(folder.path() / "copy.pdf"), 64u * 1024u);
}

TEST_F(DaemonClientDaemonTest, ARestartedDaemonIsReachedByTheNextCall) {
    EXPECT_TRUE(runTask(client.status()).listening);
    const int interruptedBefore = appLogCount("Daemon connection interrupted");
    const int invalidatedBefore = appLogCount("Daemon connection invalidated");
    ASSERT_TRUE(daemon.stop());
    ASSERT_TRUE(pumpUntil([&] { return appLogCount("Daemon connection interrupted") == interruptedBefore + 1; }));

    // While it is away, every call fails at once with one line.
    for (int i = 1; i <= 3; ++i) {
        try {
            runTask(client.pendingJobs());
            ADD_FAILURE() << "no daemon, yet an answer";
        } catch (const DaemonClientError& error) {
            EXPECT_EQ(error.kind(), DaemonClientError::Kind::unavailable);
        }
        EXPECT_EQ(appLogCount("Daemon connection invalidated"), invalidatedBefore + i);
    }

    daemon.start();
    const ReceivedJob job = addJob(randomPDF(1000));
    const auto jobs = runTask(client.pendingJobs());
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].id, job.id);
}

// The print processor on this client and a real daemon whose spool cannot be read for a while:
// the spool breaks between a listing and the job's finishing and stays broken for two more
// listings. The job is handled once, and finished once the spool is back.
TEST_F(DaemonClientDaemonTest, ASpoolThatFailsForAWhileNeverMakesAJobBeHandledTwice) {
    // The client, with a step after each listing.
    struct Source : PrintJobSource {
        explicit Source(DaemonClient& client) : client(client) {}
        DaemonClient& client;
        std::function<void()> afterListing;
        QCoro::Task<std::vector<ReceivedJob>> pendingJobs() override {
            std::vector<ReceivedJob> jobs = co_await client.pendingJobs();
            if (afterListing) std::exchange(afterListing, {})();
            co_return jobs;
        }
        QCoro::Task<> copyDocument(std::string jobID, fs::path destination) override {
            co_await client.copyDocument(std::move(jobID), std::move(destination));
        }
        QCoro::Task<> finishJob(std::string jobID) override { co_await client.finishJob(std::move(jobID)); }
    } source{client};
    const fs::path aside = folder.path() / "Spool.aside";
    const auto breakSpool = [&] {
        fs::rename(daemon.spool(), aside);
        writeTextFile(daemon.spool(), "not a folder");
    };

    DiagnosticLog log(folder.path() / "app-logs");
    APIClient api(QUrl("https://service.test/"),
                  std::make_shared<testing_support::ScriptedTransport>(
                      [](const HTTPRequest&) -> QCoro::Task<HTTPResponse> { co_return testing_support::respond(404); }),
                  std::make_shared<InMemoryTokenStore>(), log);
    DocumentUploader uploader(api, log);
    AppAnalytics analytics;
    testing_support::RecordingPrintEnvironment environment;
    environment.updateRequired = true;  // each handling of the job is one notice, and no upload
    PrintJobProcessor processor(environment, source, api, uploader, folder.path() / "cache" / "Jobs",
                                folder.path() / "state" / "print-journal.json", log, analytics);
    const auto pass = [&] {
        processor.processPending();
        runTask(processor.waitUntilIdle());
    };

    const ReceivedJob job = addJob(randomPDF(1000));
    source.afterListing = breakSpool;
    pass();  // handled; its finishing fails
    pass();  // no listing
    pass();  // no listing
    fs::remove(daemon.spool());
    fs::rename(aside, daemon.spool());
    pass();  // finished only

    EXPECT_EQ(environment.callsStartingWith("notify:").size(), 1u) << "handled more than once";
    EXPECT_TRUE(runTask(client.pendingJobs()).empty());
    const std::string logText = testing_support::allLogText(folder.path() / "app-logs");
    EXPECT_NE(logText.find("Cannot remove the finished job from the daemon. Will retry id=" + job.id), std::string::npos)
        << logText;
    std::size_t failedListings = 0;
    for (std::size_t at = logText.find("Cannot fetch pending jobs"); at != std::string::npos;
         at = logText.find("Cannot fetch pending jobs", at + 1))
        ++failedListings;
    EXPECT_EQ(failedListings, 2u) << logText;
}
