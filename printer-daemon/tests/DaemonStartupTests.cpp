// The daemon's start-up and lifecycle: the listener state the status call reports, whole daemons
// run in this process in a temporary folder (with their link on a temporary socket), and the
// built program for its exit statuses and SIGTERM.
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <iterator>
#include <mutex>
#include <cstdlib>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include <asio/ip/tcp.hpp>

#include "DaemonProgram.h"
#include "DaemonState.h"
#include "IPPJobState.h"
#include "IPPStatus.h"
#include "IPPTestClient.h"
#include "LinkClient.h"
#include "PavluneConstants.h"
#include "PortSquatter.h"
#include "PrinterDaemon.h"
#include "ReceivedJob.h"
#include "ScopedVariable.h"
#include "SecureRandom.h"
#include "TestFiles.h"
#include "TestFolder.h"
#include "TestProcess.h"

using namespace pavlune;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace ipptest = pavlune::testkit;
using namespace pavlune::daemontest;

namespace {

std::string currentUserName() {
    const passwd* entry = ::getpwuid(::getuid());
    if (entry == nullptr) throw std::runtime_error("the test's user has no name");
    return entry->pw_name;
}

// ---------------------------------------------------------------------------------------------
// The listener state

struct Report {
    IPPServerLogLevel level;
    std::string message;
};

struct StateCase {
    const char* name;
    std::vector<Report> reports;
    DaemonState::Listener expected;
};

TEST(DaemonStateTest, ServerReportsDecideWhatTheStatusCallShows) {
    const std::string failed = "IPP server failed: Operation canceled";
    const std::vector<StateCase> cases = {
        {"nothing reported yet", {}, {false, std::nullopt}},
        {"ready", {{IPPServerLogLevel::info, "IPP server listening on port 9563"}}, {true, std::nullopt}},
        {"info without the word", {{IPPServerLogLevel::info, "IPP server started"}}, {false, std::nullopt}},
        {"the word is case-sensitive", {{IPPServerLogLevel::info, "IPP server Listening"}}, {false, std::nullopt}},
        {"a warning changes nothing",
         {{IPPServerLogLevel::info, "IPP server listening on port 1"},
          {IPPServerLogLevel::warning, "HTTP session error: malformed(\"bad request line\")"}},
         {true, std::nullopt}},
        {"an error ends listening and is kept exactly",
         {{IPPServerLogLevel::info, "IPP server listening on port 1"}, {IPPServerLogLevel::error, failed}},
         {false, failed}},
        {"an error message with the word still means down",
         {{IPPServerLogLevel::error, "not listening any more"}},
         {false, "not listening any more"}},
        {"listening again keeps the last error",
         {{IPPServerLogLevel::error, failed}, {IPPServerLogLevel::info, "IPP server listening on port 1"}},
         {true, failed}},
    };
    for (const StateCase& c : cases) {
        DaemonState state;
        for (const Report& report : c.reports) state.apply(report.level, report.message);
        EXPECT_EQ(state.listener(), c.expected) << c.name;
    }
}

TEST(DaemonStateTest, StatusCarriesVersionStateAndTheConfiguredPort) {
    DaemonState state;
    state.apply(IPPServerLogLevel::info, "IPP server listening on port 9563");
    state.recordStartFailure("bind: Address already in use");
    EXPECT_EQ(state.status(9563), (DaemonStatus{.version = "1.0.0",
                                                .listening = false,
                                                .port = 9563,
                                                .lastError = "bind: Address already in use"}));
}

// ---------------------------------------------------------------------------------------------
// Folders

TEST(DaemonFoldersTest, DevelopmentRootMovesEveryFolderAndHasNoLink) {
    const auto underVariable = [](const char* value) {
        const ScopedVariable root("PAVLUNE_PRINTERD_ROOT", value);
        return DaemonFolders::fromEnvironment();
    };
    const DaemonFolders development = underVariable("/srv/dev-root");
    const DaemonFolders installed = underVariable(nullptr);

    // The places themselves are DaemonPaths' (tested with it); the link is the daemon's own.
    EXPECT_EQ(static_cast<const DaemonPaths&>(development), DaemonPaths::underRoot("/srv/dev-root"));
    EXPECT_FALSE(development.linkSocket);
    EXPECT_EQ(static_cast<const DaemonPaths&>(installed), DaemonPaths::standard());
    EXPECT_EQ(installed.linkSocket, fs::path("/run/pavlune/printerd.sock"));
}

// ---------------------------------------------------------------------------------------------
// Whole daemons in this process

// A started daemon served by a thread of its own; stopped as SIGTERM would stop it.
class RunningDaemon {
public:
    explicit RunningDaemon(const DaemonRoot& root, PrinterDaemon::Options options = {})
        : daemon_(root.folders(), options) {
        const int status = daemon_.start();
        if (status != 0) throw std::runtime_error("start-up ended with " + std::to_string(status));
        thread_ = std::thread([this] { exitStatus_ = daemon_.run(); });
    }
    ~RunningDaemon() { stop(); }

    int stop() {
        if (thread_.joinable()) {
            daemon_.terminate();
            thread_.join();
        }
        return exitStatus_;
    }

    PrinterDaemon& operator*() { return daemon_; }
    PrinterDaemon* operator->() { return &daemon_; }

private:
    PrinterDaemon daemon_;
    std::thread thread_;
    std::atomic<int> exitStatus_{-1};
};

// An application on the daemon's link.
class App {
public:
    explicit App(const fs::path& socket)
        : client_(LinkClient::connect(socket, {.jobsDidArrive = [this] { ++arrivals_; }, .closed = {}}, {::getuid()})) {}

    DaemonStatus status() {
        std::optional<std::string> json;
        client_->status([&](std::string text) { json = std::move(text); },
                        [](const LinkError& error) { throw std::runtime_error(error.what()); });
        while (!json) {
            if (!client_->waitAndProcess(20000)) throw std::runtime_error("no status reply");
        }
        return DaemonStatus::decode(*json);
    }

    // Reads what has arrived, waiting until a jobsDidArrive came or the time is up.
    int waitForArrival() {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (arrivals_ == 0 && std::chrono::steady_clock::now() < deadline) client_->waitAndProcess(100);
        return arrivals_;
    }

private:
    std::unique_ptr<LinkClient> client_;
    int arrivals_ = 0;
};

std::vector<std::string> jobFolders(const fs::path& spool) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(spool)) {
        const std::string name = entry.path().filename().string();
        if (name != ".incoming") names.push_back(name);
    }
    return names;
}

struct ConfigurationCase {
    const char* name;
    std::optional<std::string> text;  // none: no file
    mode_t mode = 0600;
    std::string logged = "error:";  // what the log's entry says besides the line itself
};

const std::string validConfiguration =
    R"({"authUser":"pavlune","authSecret":"s","port":9563,"printerUUID":"0c1f6e42-5d3a-4b8e-9f27-6a1d2c3b4e5f"})";

TEST(PrinterDaemonTest, UnusableConfigurationEndsTheStartWith78BeforeTheSpoolIsTouched) {
    const std::vector<ConfigurationCase> cases = {
        {"missing", std::nullopt},
        {"not JSON", "{\"port\": "},
        {"a key missing", R"({"authUser":"pavlune","authSecret":"s","printerUUID":"u"})"},
        // Basic credentials of nothing would let anyone print as anyone.
        {"empty secret", R"({"authUser":"pavlune","authSecret":"","port":9563,"printerUUID":"u"})", 0600,
         "authSecret is empty"},
        {"empty user", R"({"authUser":"","authSecret":"s","port":9563,"printerUUID":"u"})", 0600, "authUser is empty"},
        // The secret must be the daemon's alone; the log says how to mend it.
        {"readable by others", validConfiguration, 0644,
         "is open to group or others (mode 0644); run pavlune-printer-setup configure to make it owner-only"},
        {"readable by the group", validConfiguration, 0640, "(mode 0640); run pavlune-printer-setup configure"},
    };
    for (const ConfigurationCase& c : cases) {
        DaemonRoot root;
        if (c.text) {
            writeFile(root.root() / "printerd.json", *c.text);
            fs::permissions(root.root() / "printerd.json", static_cast<fs::perms>(c.mode));
        }
        PrinterDaemon daemon(root.folders());
        EXPECT_EQ(daemon.start(), 78) << c.name;
        const std::string log = root.log();
        const auto started = log.find("Starting pavlune-printerd 1.0.0");
        EXPECT_NE(started, std::string::npos) << c.name;
        EXPECT_GT(log.find("Cannot read daemon configuration"), started) << c.name << log;
        EXPECT_NE(log.find(c.logged), std::string::npos) << c.name << ": " << log;
        EXPECT_FALSE(fs::exists(root.spool())) << c.name;
    }
}

TEST(PrinterDaemonTest, SpoolThatCannotBePreparedEndsTheStartWith73) {
    DaemonRoot root;
    root.writeConfiguration(ipptest::freeLoopbackPort());
    writeFile(root.spool(), "a file where the spool belongs");

    PrinterDaemon daemon(root.folders());
    EXPECT_EQ(daemon.start(), 73);
    const std::string log = root.log();
    EXPECT_NE(log.find("Cannot prepare spool directory"), std::string::npos) << log;
    EXPECT_EQ(log.find("Cannot read daemon configuration"), std::string::npos);
    EXPECT_EQ(log.find("IPP server"), std::string::npos) << "nothing listens after a failed start";
}

TEST(PrinterDaemonTest, StartPurgesOldJobsAndStaleUploadsThenEveryIntervalLeavesUploadsAlone) {
    DaemonRoot root;
    root.writeConfiguration(ipptest::freeLoopbackPort());
    const std::string expired = root.plantJob(std::chrono::hours(24 * 8));
    const std::string recent = root.plantJob(std::chrono::hours(24 * 6));
    writeFile(root.spool() / ".incoming" / "upload-left-by-a-crash", "%PDF-1");

    PrinterDaemon daemon(root.folders(), PrinterDaemon::Options{.purgeInterval = 50ms});
    ASSERT_EQ(daemon.start(), 0);
    // Before anything has run: the start-up purge is done and the upload folder is cleared.
    EXPECT_FALSE(fs::exists(root.spool() / expired));
    EXPECT_TRUE(fs::exists(root.spool() / recent));
    EXPECT_FALSE(fs::exists(root.spool() / ".incoming" / "upload-left-by-a-crash"));
    EXPECT_NE(root.log().find("Purging expired job id=" + expired + " uid=0"), std::string::npos);

    // While serving, a job that has aged goes at the next purge; an upload in progress stays.
    const std::string agedLater = root.plantJob(std::chrono::hours(24 * 7) + 1s);
    writeFile(root.spool() / ".incoming" / "upload-in-progress", "%PDF-1");
    std::thread serving([&] { daemon.run(); });
    const bool purged = eventually([&] { return !fs::exists(root.spool() / agedLater); });
    daemon.terminate();
    serving.join();
    EXPECT_TRUE(purged);
    EXPECT_TRUE(fs::exists(root.spool() / ".incoming" / "upload-in-progress"));
    EXPECT_TRUE(fs::exists(root.spool() / recent));
}

TEST(PrinterDaemonTest, PortTakenByAnotherProgramIsTriedAgainUntilItIsFree) {
    if (::geteuid() != 0) GTEST_SKIP() << "a squatter of another account needs root to start";
    DaemonRoot root;
    // Another local user holds the port while the daemon starts.
    PortSquatter squatter(65534);
    const std::uint16_t port = squatter.port();
    root.writeConfiguration(port);

    RunningDaemon daemon(root, {.listenRetryInterval = 100ms});
    const std::string refused = "Cannot start IPP server on port " + std::to_string(port) + "; trying again every 0.1 s";
    EXPECT_NE(root.log().find(refused), std::string::npos) << root.log();
    DaemonStatus status = daemon->status();
    EXPECT_FALSE(status.listening);
    EXPECT_EQ(status.port, port);
    ASSERT_TRUE(status.lastError.has_value());
    EXPECT_NE(status.lastError->find("in use"), std::string::npos) << *status.lastError;
    // The link still answers, with the same status.
    App app(root.socket());
    EXPECT_EQ(app.status(), status);

    // Several tries later, still one line for the one reason.
    std::this_thread::sleep_for(500ms);
    const std::string log = root.log();
    EXPECT_EQ(log.find(refused), log.rfind(refused)) << log;
    EXPECT_EQ(log.find("IPP server listening"), std::string::npos);

    // Once the squatter leaves, the daemon serves without a restart.
    EXPECT_EQ(squatter.received(), "");
    const auto left = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return daemon->status().listening; }, 30s)) << root.log();
    EXPECT_LT(std::chrono::steady_clock::now() - left, 30s);
    ipptest::IPPTestClient client(port);
    const auto reply = client.send(ipptest::IPPTestClient::printJob(port, 1, currentUserName(), "after the squatter"),
                                   "%PDF-1.4\n", ipptest::IPPTestClient::Credentials{authUser, authSecret});
    ASSERT_TRUE(reply.message);
    EXPECT_EQ(reply.message->code, rawValue(IPPStatus::successfulOk));
    status = daemon->status();
    EXPECT_TRUE(status.listening);
    EXPECT_EQ(daemon.stop(), 0);
}

TEST(PrinterDaemonTest, PrintJobIsSpooledForItsOwnerWhoseApplicationIsTold) {
    DaemonRoot root;
    const std::uint16_t port = ipptest::freeLoopbackPort();
    root.writeConfiguration(port);
    RunningDaemon daemon(root);

    App app(root.socket());
    EXPECT_EQ(app.status(), (DaemonStatus{.version = "1.0.0", .listening = true, .port = port, .lastError = {}}));

    ipptest::IPPTestClient client(port);
    const std::string document = "%PDF-1.4\nprinted through the daemon\n%%EOF\n";
    const IPPMessage request = ipptest::IPPTestClient::printJob(port, 1, currentUserName(), "report.pdf");
    EXPECT_EQ(client.send(request, document).httpStatus, 401) << "Print-Job needs the printer's credentials";

    const ipptest::IPPTestClient::Reply reply =
        client.send(request, document, ipptest::IPPTestClient::Credentials{authUser, authSecret});
    ASSERT_EQ(reply.httpStatus, 200);
    ASSERT_TRUE(reply.message);
    EXPECT_EQ(reply.message->code, rawValue(IPPStatus::successfulOk));
    EXPECT_EQ(reply.message->integer("job-state", IPPGroupTag::job), rawValue(IPPJobState::completed));

    const std::vector<std::string> jobs = jobFolders(root.spool());
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(readTextFile(root.spool() / jobs[0] / "document.pdf"), document);
    const ReceivedJob job = ReceivedJob::decode(readTextFile(root.spool() / jobs[0] / "job.json"));
    EXPECT_EQ(job.uid, ::getuid());
    EXPECT_EQ(job.title, "report.pdf");
    EXPECT_EQ(app.waitForArrival(), 1);

    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_NE(root.log().find("Stopping pavlune-printerd"), std::string::npos);
}

TEST(PrinterDaemonTest, EightClientsAtOnceLoseNoJob) {
    constexpr int clients = 8;
    constexpr int jobsPerClient = 25;
    DaemonRoot root;
    const std::uint16_t port = ipptest::freeLoopbackPort();
    root.writeConfiguration(port);
    RunningDaemon daemon(root);
    const std::string user = currentUserName();

    std::vector<std::future<int>> completed;
    for (int c = 0; c < clients; ++c) {
        completed.push_back(std::async(std::launch::async, [=] {
            ipptest::IPPTestClient client(port);
            int count = 0;
            for (int j = 0; j < jobsPerClient; ++j) {
                const std::string name = "client " + std::to_string(c) + " job " + std::to_string(j);
                const auto reply = client.send(ipptest::IPPTestClient::printJob(port, j + 1, user, name),
                                               "%PDF-1.4\n" + name + "\n%%EOF\n",
                                               ipptest::IPPTestClient::Credentials{authUser, authSecret});
                if (reply.message && reply.message->code == rawValue(IPPStatus::successfulOk) &&
                    reply.message->integer("job-state", IPPGroupTag::job) == rawValue(IPPJobState::completed)) {
                    ++count;
                }
            }
            return count;
        }));
    }
    int answered = 0;
    for (auto& count : completed) answered += count.get();
    EXPECT_EQ(answered, clients * jobsPerClient);

    // Every job is in the spool once, with its own document.
    std::set<std::string> titles;
    for (const std::string& id : jobFolders(root.spool())) {
        const ReceivedJob job = ReceivedJob::decode(readTextFile(root.spool() / id / "job.json"));
        EXPECT_EQ(readTextFile(root.spool() / id / "document.pdf"), "%PDF-1.4\n" + job.title + "\n%%EOF\n");
        titles.insert(job.title);
    }
    EXPECT_EQ(titles.size(), static_cast<std::size_t>(clients * jobsPerClient));
}

TEST(PrinterDaemonTest, AJobWhoseRecordDoesNotFitIsAServerErrorAndLeavesNothingBehind) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root; the printer service's tests cover "
                                         "a failed store through a spool that is gone";
    DaemonRoot root;
    const std::uint16_t port = ipptest::freeLoopbackPort();
    root.writeConfiguration(port);
    fs::create_directories(root.spool());
    ASSERT_EQ(::mount("tmpfs", root.spool().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700"), 0)
        << std::strerror(errno);
    struct Unmount {
        fs::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{root.spool()};
    RunningDaemon daemon(root);

    // Nearly full: the document takes the last free blocks, so it fits and its record does not.
    struct statvfs space {};
    ASSERT_EQ(::statvfs(root.spool().c_str(), &space), 0);
    const std::size_t block = space.f_frsize;
    writeFile(root.spool() / ".filler", std::string((space.f_bavail - 2) * block, 'f'));
    const std::string document = "%PDF-1.4\n" + std::string(2 * block - 9, ' ');

    ipptest::IPPTestClient client(port);
    const auto print = [&] {
        return client.send(ipptest::IPPTestClient::printJob(port, 1, currentUserName(), "full disk"), document,
                           ipptest::IPPTestClient::Credentials{authUser, authSecret});
    };
    const auto refused = print();
    ASSERT_TRUE(refused.message) << refused.httpStatus;
    EXPECT_EQ(refused.message->code, rawValue(IPPStatus::serverErrorTemporaryError));
    EXPECT_EQ(jobFolders(root.spool()), std::vector<std::string>{".filler"}) << "no half job";
    EXPECT_TRUE(fs::is_empty(root.spool() / ".incoming")) << "no upload left";
    EXPECT_NE(root.log().find("could not be stored"), std::string::npos) << root.log();

    // The scheduler sends it again once there is room.
    fs::remove(root.spool() / ".filler");
    const auto stored = print();
    ASSERT_TRUE(stored.message);
    EXPECT_EQ(stored.message->code, rawValue(IPPStatus::successfulOk));
    EXPECT_EQ(jobFolders(root.spool()).size(), 1u);
    EXPECT_EQ(daemon.stop(), 0);
}

// ---------------------------------------------------------------------------------------------
// The program

TEST(PrinterDaemonProgramTest, ExitStatusesOfTheStart) {
    DaemonRoot missing;
    DaemonProgram withoutConfiguration(missing.root());
    EXPECT_EQ(withoutConfiguration.wait(), 78);
    EXPECT_NE(missing.log().find("Cannot read daemon configuration"), std::string::npos);
    EXPECT_FALSE(fs::exists(missing.spool()));

    // A FIFO in the configuration's place must not hang the start: refused at once.
    DaemonRoot fifo;
    fs::create_directories(fifo.root());
    ASSERT_EQ(::mkfifo((fifo.root() / "printerd.json").c_str(), 0600), 0);
    const auto started = std::chrono::steady_clock::now();
    DaemonProgram withFIFO(fifo.root());
    EXPECT_EQ(withFIFO.wait(), 78);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_NE(fifo.log().find("not a plain file"), std::string::npos) << fifo.log();

    DaemonRoot blocked;
    blocked.writeConfiguration(ipptest::freeLoopbackPort());
    writeFile(blocked.spool(), "a file where the spool belongs");
    DaemonProgram withoutSpool(blocked.root());
    EXPECT_EQ(withoutSpool.wait(), 73);
    EXPECT_NE(blocked.log().find("Cannot prepare spool directory"), std::string::npos);
}

TEST(PrinterDaemonProgramTest, SigtermEndsTheDaemonWithZero) {
    DaemonRoot root;
    const std::uint16_t port = ipptest::freeLoopbackPort();
    root.writeConfiguration(port);
    DaemonProgram daemon(root.root());
    ASSERT_TRUE(eventually([&] { return daemon.handlesTermination(); })) << root.log();
    EXPECT_NE(root.log().find("IPP server listening on port " + std::to_string(port)), std::string::npos);
    EXPECT_TRUE(fs::is_directory(root.spool()));

    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.wait(), 0);
    const std::string log = root.log();
    EXPECT_NE(log.find("Stopping pavlune-printerd"), std::string::npos) << log;
    // A development root has no link.
    EXPECT_FALSE(fs::exists(root.socket()));
}

// Many clients printing at once when SIGTERM comes: each job the daemon stores is acknowledged, so
// the scheduler never sends a stored job again.
TEST(PrinterDaemonProgramTest, SigtermUnderSixteenClientsAcknowledgesEveryStoredJob) {
    constexpr int clients = 16;
    DaemonRoot root;
    const std::uint16_t port = ipptest::freeLoopbackPort();
    root.writeConfiguration(port);
    DaemonProgram daemon(root.root());
    ASSERT_TRUE(eventually([&] { return daemon.handlesTermination(); })) << root.log();
    ASSERT_TRUE(eventually([&] { return root.log().find("IPP server listening") != std::string::npos; }));
    const std::string user = currentUserName();
    // Large enough that some uploads are under way when the signal comes.
    const std::string body(256 * 1024, ' ');

    std::mutex mutex;
    std::set<std::string> acknowledged;
    std::atomic<int> answered{0};
    std::atomic<bool> signalled{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            for (int j = 0;; ++j) {
                try {
                    // A new connection now and then, as the scheduler's backend makes one per job.
                    ipptest::IPPTestClient client(port);
                    for (int k = 0; k < 4; ++k, ++j) {
                        const std::string title = "client " + std::to_string(c) + " job " + std::to_string(j);
                        const auto reply = client.send(ipptest::IPPTestClient::printJob(port, j + 1, user, title),
                                                       "%PDF-1.4\n" + body, ipptest::IPPTestClient::Credentials{authUser, authSecret});
                        if (reply.message && reply.message->code == rawValue(IPPStatus::successfulOk)) {
                            const std::lock_guard lock(mutex);
                            acknowledged.insert(title);
                        }
                        ++answered;
                    }
                } catch (const std::runtime_error&) {
                    // The daemon closed the connection or no longer accepts: done once it was told to stop.
                    if (signalled) return;
                }
            }
        });
    }
    const bool busy = eventually([&] { return answered >= 100; }, 60s);
    signalled = true;
    daemon.signal(SIGTERM);
    const int status = daemon.wait();
    for (std::thread& thread : threads) thread.join();
    EXPECT_TRUE(busy) << root.log();
    EXPECT_EQ(status, 0);

    std::set<std::string> stored;
    for (const std::string& id : jobFolders(root.spool())) {
        stored.insert(ReceivedJob::decode(readTextFile(root.spool() / id / "job.json")).title);
    }
    EXPECT_GE(stored.size(), 100u);
    std::vector<std::string> unacknowledged;
    std::set_difference(stored.begin(), stored.end(), acknowledged.begin(), acknowledged.end(),
                        std::back_inserter(unacknowledged));
    EXPECT_EQ(unacknowledged, std::vector<std::string>{}) << "stored, but the client was never told";
    std::vector<std::string> lost;
    std::set_difference(acknowledged.begin(), acknowledged.end(), stored.begin(), stored.end(), std::back_inserter(lost));
    EXPECT_EQ(lost, std::vector<std::string>{}) << "acknowledged, but not in the spool";
    EXPECT_NE(root.log().find("Stopping pavlune-printerd"), std::string::npos);
    EXPECT_EQ(root.log().find("Stopped with"), std::string::npos) << "every request finished within the grace time";
}

// The daemon as the service manager runs it: the listening socket made beforehand and passed as
// descriptor 3 with LISTEN_FDS and LISTEN_PID, held by the manager across restarts.
class ManagedDaemon {
public:
    ManagedDaemon(const fs::path& root, int listener) {
        // Everything the child needs, made before fork: a child of a threaded process may not
        // allocate.
        const std::string rootVariable = "PAVLUNE_PRINTERD_ROOT=" + root.string();
        std::vector<std::string> environment = {rootVariable, "LISTEN_FDS=1"};
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view text(*entry);
            if (!text.starts_with("PAVLUNE_PRINTERD_ROOT=") && !text.starts_with("LISTEN_")) environment.emplace_back(text);
        }
        char pidVariable[32] = "LISTEN_PID=";
        std::vector<char*> envp;
        envp.push_back(pidVariable);
        for (std::string& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        char program[] = PAVLUNE_PRINTERD;
        char* argv[] = {program, nullptr};

        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            // LISTEN_PID is the daemon's own pid, written without allocating.
            char digits[16];
            int count = 0;
            for (pid_t pid = ::getpid(); pid > 0; pid /= 10) digits[count++] = static_cast<char>('0' + pid % 10);
            char* end = pidVariable + std::strlen(pidVariable);
            while (count > 0) *end++ = digits[--count];
            *end = '\0';
            if (::dup2(listener, 3) < 0) ::_exit(126);  // dup2 leaves close-on-exec off
            ::execve(program, argv, envp.data());
            ::_exit(127);
        }
    }
    ~ManagedDaemon() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    int stop() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
};

TEST(PrinterDaemonProgramTest, UnderTheServiceManagerThePortIsNeverFreeAcrossRestarts) {
    if (::geteuid() != 0) GTEST_SKIP() << "the other user trying to take the port needs root to start";
    DaemonRoot root;
    asio::io_context io;
    // The manager's socket, as the socket unit makes it at boot.
    asio::ip::tcp::acceptor manager(io);
    manager.open(asio::ip::tcp::v4());
    manager.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    manager.bind(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    manager.listen();
    const std::uint16_t port = manager.local_endpoint().port();
    root.writeConfiguration(port);
    const std::string user = currentUserName();

    PortGrabber grabber(65534, port);
    for (int generation = 0; generation < 10; ++generation) {
        // A job sent while no daemon runs waits in the manager's socket for the next one.
        auto reply = std::async(std::launch::async, [&] {
            ipptest::IPPTestClient client(port);
            return client.send(ipptest::IPPTestClient::printJob(port, 1, user, "generation " + std::to_string(generation)),
                               "%PDF-1.4\n", ipptest::IPPTestClient::Credentials{authUser, authSecret});
        });
        std::this_thread::sleep_for(20ms);
        ManagedDaemon daemon(root.root(), manager.native_handle());
        ASSERT_EQ(reply.wait_for(60s), std::future_status::ready) << root.log();
        const auto answer = reply.get();
        ASSERT_TRUE(answer.message) << answer.httpStatus;
        EXPECT_EQ(answer.message->code, rawValue(IPPStatus::successfulOk));
        EXPECT_EQ(daemon.stop(), 0);
    }
    const PortGrabber::Tally tally = grabber.finish();
    EXPECT_GT(tally.attempts, 10);
    EXPECT_EQ(tally.successes, 0) << "another user took the port between restarts";
    EXPECT_EQ(jobFolders(root.spool()).size(), 10u);
    const std::string log = root.log();
    EXPECT_NE(log.find("IPP listener on port " + std::to_string(port) + " taken over from the service manager"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Cannot start IPP server"), std::string::npos) << log;
}

TEST(PrinterDaemonProgramTest, ServesPrintJobOnTheSocketOfSystemdSocketActivate) {
    const char* tool = "/usr/bin/systemd-socket-activate";
    ASSERT_EQ(::access(tool, X_OK), 0) << "systemd (scripts/setup) brings " << tool;
    DaemonRoot root;
    const std::uint16_t port = ipptest::freeLoopbackPort();
    root.writeConfiguration(port);
    const pid_t pid = testprocess::spawn({tool, "-l", "127.0.0.1:" + std::to_string(port), "-E",
                                          "PAVLUNE_PRINTERD_ROOT=" + root.root().string(), PAVLUNE_PRINTERD},
                                         {}, root.root() / "activate.out", root.root() / "activate.out");
    // The tool binds first and starts the daemon at the first connection.
    ASSERT_TRUE(eventually([&] {
        try {
            ipptest::IPPTestClient probe(port);
            return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    }));
    ipptest::IPPTestClient client(port);
    const auto reply = client.send(ipptest::IPPTestClient::printJob(port, 1, currentUserName(), "activated"), "%PDF-1.4\n",
                                   ipptest::IPPTestClient::Credentials{authUser, authSecret});
    ASSERT_TRUE(reply.message) << reply.httpStatus << readTextFile(root.root() / "activate.out");
    EXPECT_EQ(reply.message->code, rawValue(IPPStatus::successfulOk));
    EXPECT_EQ(jobFolders(root.spool()).size(), 1u);
    EXPECT_NE(root.log().find("taken over from the service manager"), std::string::npos) << root.log();
    ::kill(pid, SIGTERM);
    EXPECT_EQ(testprocess::wait(pid, 60s), 0);
}

}  // namespace
