// The daemon's link service end to end: a real JobStore in a temporary folder, the service on a
// temporary socket, and applications played by LinkClient (or raw sockets) in this process or,
// for another user, connected by a child process running as that user.

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <future>
#include <mutex>

#include "DaemonStatus.h"
#include "Base64.h"
#include "DiagnosticLog.h"
#include "JobStore.h"
#include "LinkProtocol.h"
#include "LinkTestSupport.h"
#include "ReceivedJob.h"
#include "SecureRandom.h"
#include "TestFiles.h"
#include "XPCService.h"

using namespace pavlune;
using namespace linktest;
namespace fs = std::filesystem;

namespace {

constexpr uid_t otherUid = 65534;  // "nobody" on Debian
const std::string pdfBytes = "%PDF-1.7\n1 0 obj << /Type /Catalog >> endobj\n%%EOF\n";

// An application as the tests see it: a client that counts the events it was told.
struct App {
    int events = 0;
    std::unique_ptr<LinkClient> client;

    App() = default;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    LinkClient::Handlers handlers() {
        return {.jobsDidArrive = [this] { ++events; }, .closed = {}};
    }

    // One round trip. Replies come in the order the daemon queued them, so the events counted
    // here are every event queued before the request was read.
    std::string status() { return call<std::string>([&](auto reply, auto fail) { client->status(reply, fail); }); }
    std::string pendingJobs() {
        return call<std::string>([&](auto reply, auto fail) { client->pendingJobs(reply, fail); });
    }
    bool finishJob(const std::string& id) {
        return call<bool>([&](auto reply, auto fail) { client->finishJob(id, reply, fail); });
    }
    std::pair<UniqueFd, std::optional<std::string>> openDocument(const std::string& id) {
        std::optional<std::pair<UniqueFd, std::optional<std::string>>> result;
        Outcome<int> failure;
        client->openDocument(id, [&](UniqueFd fd, std::optional<std::string> e) { result.emplace(std::move(fd), std::move(e)); },
                             failure.fail());
        if (!pumpUntil(*client, [&] { return result || failure.failure; }) || !result)
            throw std::runtime_error("openDocument failed");
        return std::move(*result);
    }
    std::map<std::string, std::string> collectLogs() {
        return call<std::map<std::string, std::string>>([&](auto reply, auto fail) { client->collectLogs(reply, fail); });
    }

    // Ends with the call's value, or throws. A call given up on has been ended by pumpUntil, so
    // nothing is left referring to `outcome` after this returns.
    template <class T, class Send>
    T call(Send send) {
        Outcome<T> outcome;
        send(outcome.reply(), outcome.fail());
        if (!pumpUntil(*client, [&] { return outcome.done(); }) || !outcome.value)
            throw std::runtime_error(outcome.failure ? outcome.failure->what() : "no reply");
        return std::move(*outcome.value);
    }
};

// Holds every thread of an io_context inside a handler until released, so that nothing queued
// on the io_context can run meanwhile.
class FrozenIo {
public:
    FrozenIo(asio::io_context& io, int threads) : threads_(threads) {
        for (int i = 0; i < threads; ++i) {
            asio::post(io, [this] {
                std::unique_lock guard(lock_);
                ++held_;
                changed_.notify_all();
                changed_.wait(guard, [&] { return released_; });
                --held_;
                changed_.notify_all();
            });
        }
        std::unique_lock guard(lock_);
        if (!changed_.wait_for(guard, hangGuard, [&] { return held_ == threads_; }))
            throw std::runtime_error("io threads not held");
    }
    ~FrozenIo() { release(); }
    // Lets the threads go and waits until they have left this object.
    void release() {
        std::unique_lock guard(lock_);
        released_ = true;
        changed_.notify_all();
        changed_.wait(guard, [&] { return held_ == 0; });
    }

private:
    const int threads_;
    std::mutex lock_;
    std::condition_variable changed_;
    int held_ = 0;
    bool released_ = false;
};

class XPCServiceTests : public testing::Test {
protected:
    static constexpr int ioThreads = 2;

    void SetUp() override {
        // The other user must reach the socket; the spool and logs stay the daemon's own.
        ::chmod(folder.path().c_str(), 0755);
        fs::create_directory(logDirectory);
        store.prepare();
        fs::create_directory(store.incomingDirectory());
        startService();
    }

    // Replaces the service with one of these limits; before runIo().
    void startService(XPCService::Limits limits = {}) {
        service.reset();
        service = std::make_unique<XPCService>(socketPath, store, log, [this] { return currentStatus; }, io, limits);
        service->start();
    }

    void TearDown() override {
        apps.clear();
        service.reset();
        work.reset();
        for (auto& thread : threads) thread.join();
    }

    // Runs the io_context. Tests fork their other-user clients before this, when they can.
    void runIo() {
        for (int i = 0; i < ioThreads; ++i) threads.emplace_back([this] { io.run(); });
    }

    App& connect() {
        auto& app = *apps.emplace_back(std::make_unique<App>());
        app.client = LinkClient::connect(socketPath, app.handlers(), {::getuid()});
        return app;
    }
    App& adopt(UniqueFd socket) {
        auto& app = *apps.emplace_back(std::make_unique<App>());
        app.client = std::make_unique<LinkClient>(std::move(socket), app.handlers(), std::vector<uid_t>{::getuid()});
        return app;
    }

    ReceivedJob spool(std::uint32_t uid, const std::string& bytes = pdfBytes) {
        const fs::path upload = store.incomingDirectory() / ("upload-" + std::to_string(++uploads));
        std::ofstream(upload, std::ios::binary) << bytes;
        return store.store(upload, uploads, "Quarterly report", "alice", uid);
    }

    // The line a new connection writes, off the thread that accepted it, is in printerd.log.
    bool connectionLogged() const {
        return eventually([&] {
            return fs::exists(logDirectory / "printerd.log") &&
                   readTextFile(logDirectory / "printerd.log").find("XPC client connected uid=" + std::to_string(::getuid())) !=
                       std::string::npos;
        });
    }

    template <class Predicate>
    static bool eventually(Predicate done) {
        const auto deadline = std::chrono::steady_clock::now() + hangGuard;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    TestFolder folder;
    const fs::path logDirectory = folder.path() / "Logs";
    DiagnosticLog log{logDirectory};
    // Receipt times one second apart, so "oldest first" is the order of spooling.
    std::chrono::system_clock::time_point now = std::chrono::sys_days(std::chrono::year(2026) / 3 / 1);
    JobStore store{folder.path() / "Spool", log, [this] { return now += std::chrono::seconds(1); }};
    const fs::path socketPath = folder.path() / "printerd.sock";
    DaemonStatus currentStatus{"1.0.0", false, 9563, "IPP server failed: Address already in use"};
    int uploads = 0;

    // Connections are asio objects: the service goes before the io_context, and the io_context's
    // threads end before the store and the log.
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::unique_ptr<XPCService> service;
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<App>> apps;
};

}  // namespace

TEST_F(XPCServiceTests, EveryConnectionOfTheOwnerIsToldBeforeNotifyReturns) {
    runIo();
    App& first = connect();
    App& second = connect();
    first.status();
    second.status();  // both connections are in the service's table once answered
    EXPECT_EQ(service->connectionCount(), 2u);

    spool(::getuid());
    service->notifyJobArrived(::getuid());
    service->notifyJobArrived(::getuid() + 1);  // nobody's: no connection of that user
    // The next reply of each connection comes after the event, so it was queued by then.
    first.status();
    second.status();
    EXPECT_EQ(first.events, 1);
    EXPECT_EQ(second.events, 1);

    // A connection that has ended leaves the table and is told nothing more.
    first.client.reset();
    ASSERT_TRUE(eventually([&] { return service->connectionCount() == 1; }));
    service->notifyJobArrived(::getuid());
    second.status();
    EXPECT_EQ(second.events, 2);

    EXPECT_TRUE(connectionLogged());
}

TEST_F(XPCServiceTests, AnotherUsersConnectionIsToldNothingAndCannotReachTheJob) {
    ASSERT_EQ(::geteuid(), 0u) << "needs root to connect as another user";
    UniqueFd otherSocket = connectAs(otherUid, socketPath);
    runIo();
    App& owner = connect();
    App& other = adopt(std::move(otherSocket));
    owner.status();
    other.status();

    const ReceivedJob job = spool(::getuid());
    const ReceivedJob othersJob = spool(otherUid);
    service->notifyJobArrived(::getuid());

    auto [document, error] = other.openDocument(job.id);
    EXPECT_FALSE(document);
    EXPECT_EQ(error, "job not found");
    EXPECT_FALSE(other.finishJob(job.id));
    EXPECT_EQ(other.events, 0);  // the replies came after anything queued for this connection
    // The connection is bound to the uid its process had when it connected.
    EXPECT_EQ(ReceivedJob::decodeList(other.pendingJobs()), std::vector<ReceivedJob>{othersJob});

    owner.status();
    EXPECT_EQ(owner.events, 1);
    EXPECT_EQ(ReceivedJob::decodeList(owner.pendingJobs()), std::vector<ReceivedJob>{job});
    EXPECT_TRUE(fs::exists(store.root() / job.id / "document.pdf"));
}

TEST_F(XPCServiceTests, OpenDocumentGivesAReadOnlyCopyAndFinishJobRemovesTheJobOnce) {
    runIo();
    App& app = connect();
    const ReceivedJob job = spool(::getuid());

    auto [document, error] = app.openDocument(job.id);
    ASSERT_TRUE(document) << error.value_or("");
    EXPECT_FALSE(error);
    EXPECT_EQ(readToEnd(document.get()), pdfBytes);
    EXPECT_EQ(::write(document.get(), "x", 1), -1);
    EXPECT_EQ(readTextFile(store.root() / job.id / "document.pdf"), pdfBytes);

    EXPECT_TRUE(app.finishJob(job.id));
    EXPECT_FALSE(fs::exists(store.root() / job.id));
    EXPECT_FALSE(app.finishJob(job.id));
    EXPECT_EQ(app.pendingJobs(), "[]");

    const std::string logText = readTextFile(logDirectory / "printerd.log");
    EXPECT_NE(logText.find("Job " + job.id + " finished by uid=" + std::to_string(::getuid())), std::string::npos) << logText;
}

TEST_F(XPCServiceTests, ASpoolThatCannotBeReadIsAFailureNeverAnEmptyListOrAnUnknownJob) {
    runIo();
    const ReceivedJob job = spool(::getuid());
    // A file where the spool folder was: the spool cannot be opened, and as root just as much.
    const fs::path aside = folder.path() / "Spool.aside";
    fs::rename(store.root(), aside);
    std::ofstream(store.root()) << "not a folder";

    RawPeer peer(socketPath);
    ASSERT_TRUE(peer.send(Json{{"id", 1}, {"op", "pendingJobs"}}));
    ASSERT_TRUE(peer.send(Json{{"id", 2}, {"op", "finishJob"}, {"jobID", job.id}}));
    std::map<std::uint64_t, Json> replies;
    for (int i = 0; i < 2; ++i) {
        auto frame = peer.receive();
        ASSERT_TRUE(frame);
        replies[frame->object.at("id").get<std::uint64_t>()] = frame->object;
    }
    EXPECT_FALSE(replies[1].contains("json")) << replies[1].dump();
    EXPECT_TRUE(replies[1].at("error").is_string()) << replies[1].dump();
    // Still "removed": false for a reader of that key alone, and an error for everyone else.
    EXPECT_EQ(replies[2].at("removed"), false) << replies[2].dump();
    EXPECT_TRUE(replies[2].at("error").is_string()) << replies[2].dump();
    EXPECT_EQ(replies[2].size(), 3u) << replies[2].dump();

    // The application's end takes both as failures.
    App& app = connect();
    EXPECT_THROW(app.pendingJobs(), std::runtime_error);
    EXPECT_THROW(app.finishJob(job.id), std::runtime_error);
    const std::string logText = readTextFile(logDirectory / "printerd.log");
    EXPECT_NE(logText.find("Cannot list the jobs of uid=" + std::to_string(::getuid())), std::string::npos) << logText;
    EXPECT_NE(logText.find("Failed to remove job " + job.id), std::string::npos) << logText;

    // Back in place: the job is listed again, is finished once, and then is unknown (no error).
    fs::remove(store.root());
    fs::rename(aside, store.root());
    EXPECT_EQ(ReceivedJob::decodeList(app.pendingJobs()), std::vector<ReceivedJob>{job});
    EXPECT_TRUE(app.finishJob(job.id));
    EXPECT_FALSE(app.finishJob(job.id));
}

TEST_F(XPCServiceTests, JobIdsOutsideTheDaemonsFormFindNothing) {
    runIo();
    App& app = connect();
    const ReceivedJob job = spool(::getuid());
    std::string upper = job.id;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });

    for (const std::string& id : {std::string(".."), std::string("."), job.id + "/document.pdf", "../Spool/" + job.id,
                                  upper, std::string(), job.id + " "}) {
        auto [document, error] = app.openDocument(id);
        EXPECT_FALSE(document) << id;
        EXPECT_EQ(error, "job not found") << id;
        EXPECT_FALSE(app.finishJob(id)) << id;
    }
    EXPECT_TRUE(fs::exists(store.root() / job.id / "document.pdf"));
}

TEST_F(XPCServiceTests, ADocumentThatCannotBeOpenedIsReportedAndLogged) {
    runIo();
    App& app = connect();
    const ReceivedJob job = spool(::getuid());
    const fs::path document = store.root() / job.id / "document.pdf";
    fs::remove(document);
    fs::create_symlink("/etc/passwd", document);

    auto [fd, error] = app.openDocument(job.id);
    EXPECT_FALSE(fd);
    ASSERT_TRUE(error);
    EXPECT_NE(*error, "job not found");
    EXPECT_FALSE(error->empty());
    const std::string logText = readTextFile(logDirectory / "printerd.log");
    EXPECT_NE(logText.find("Failed to open document for job " + job.id), std::string::npos) << logText;
}

TEST_F(XPCServiceTests, StatusIsTheProvidersAndPendingJobsTheCallersOwn) {
    runIo();
    App& app = connect();
    EXPECT_EQ(app.status(), currentStatus.encode());
    EXPECT_EQ(app.pendingJobs(), "[]");

    const ReceivedJob older = spool(::getuid());
    spool(::getuid() + 1000);
    const ReceivedJob newer = spool(::getuid());
    EXPECT_EQ(ReceivedJob::decodeList(app.pendingJobs()), (std::vector<ReceivedJob>{older, newer}));
}

TEST_F(XPCServiceTests, CollectLogsSendsThePlainLogFilesOnly) {
    runIo();
    App& app = connect();
    ASSERT_TRUE(connectionLogged());
    const fs::path secret = folder.path() / "secret.txt";
    std::ofstream(secret) << "not a log";
    std::ofstream(logDirectory / "printerd.log.1", std::ios::binary) << std::string("older\0\xff", 7);
    std::ofstream(logDirectory / "setup.log") << "setup ran\n";
    std::ofstream(logDirectory / "notes.txt") << "not a log name";
    fs::create_symlink(secret, logDirectory / "planted.log");
    fs::create_directory(logDirectory / "folder.log");
    ASSERT_EQ(::mkfifo((logDirectory / "pipe.log").c_str(), 0600), 0);  // opening must not wait for a writer

    const auto logs = app.collectLogs();
    const std::map<std::string, std::string> expected{
        {"printerd.log", readTextFile(logDirectory / "printerd.log")},
        {"printerd.log.1", std::string("older\0\xff", 7)},
        {"setup.log", "setup ran\n"},
    };
    EXPECT_EQ(logs, expected);
    EXPECT_NE(logs.at("printerd.log").find("XPC client connected uid="), std::string::npos);
}

TEST_F(XPCServiceTests, CollectLogsStaysWithinItsBound) {
    // The default bound keeps the largest collection under the link's frame limit.
    static_assert(ClientSession::defaultMaxEncodedLogBytes + 64 * 1024 < LinkProtocol::maxFrameBytes);
    XPCService::Limits limits;
    limits.maxEncodedLogBytes = 64 * 1024;
    startService(limits);
    runIo();
    App& app = connect();
    ASSERT_TRUE(connectionLogged());
    // Sparse files: each 30 KiB becomes 40 KiB of Base64, so only one of the first three fits
    // under the bound; the 200 KiB one never does.
    const auto sized = [&](const std::string& name, off_t bytes) {
        const UniqueFd fd(::open((logDirectory / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd);
        ASSERT_EQ(::ftruncate(fd.get(), bytes), 0);
    };
    sized("a.log", 30 << 10);
    sized("b.log", 30 << 10);
    sized("c.log", 30 << 10);
    sized("huge.log", 200 << 10);
    std::ofstream(logDirectory / "setup.log") << "setup ran\n";

    const auto logs = app.collectLogs();
    ASSERT_EQ(logs.count("a.log"), 1u);
    EXPECT_EQ(logs.at("a.log"), std::string(30 << 10, '\0'));
    EXPECT_EQ(logs.count("b.log") + logs.count("c.log") + logs.count("huge.log"), 0u);
    EXPECT_EQ(logs.at("setup.log"), "setup ran\n");
    EXPECT_EQ(logs.count("printerd.log"), 1u);
}

TEST_F(XPCServiceTests, ClientsThatNeverReadTheirLogsStayWithinTheReplyBudget) {
    // Each collection is about 270 KiB of Base64, more than a socket takes in; the budget holds
    // two of them.
    constexpr std::size_t budget = 600 << 10;
    constexpr std::size_t smallReply = 4096;
    XPCService::Limits limits;
    limits.link.replyBudgetBytes = budget;
    limits.link.smallReplyBytes = smallReply;
    startService(limits);
    std::string logBytes(200 << 10, '\0');
    for (std::size_t i = 0; i < logBytes.size(); ++i) logBytes[i] = static_cast<char>(i * 7919 % 251);
    std::ofstream(logDirectory / "big.log", std::ios::binary) << logBytes;
    runIo();

    constexpr int stuckPeers = 4;
    std::vector<std::unique_ptr<RawPeer>> stuck;
    for (int i = 0; i < stuckPeers; ++i) {
        stuck.push_back(std::make_unique<RawPeer>(socketPath));
        ASSERT_TRUE(stuck.back()->send(Json{{"id", i}, {"op", "collectLogs"}}));
    }
    // Every one has been answered once the first bytes of its reply sit unread in its socket.
    for (auto& peer : stuck) {
        ASSERT_TRUE(eventually([&] {
            int unread = 0;
            return ::ioctl(peer->fd(), FIONREAD, &unread) == 0 && unread > 0;
        }));
    }
    EXPECT_LE(service->queuedReplyBytes(), budget);

    // Other requests are answered meanwhile, small replies whatever the budget.
    App& app = connect();
    EXPECT_EQ(app.status(), currentStatus.encode());
    EXPECT_EQ(app.pendingJobs(), "[]");
    EXPECT_LE(service->queuedReplyBytes(), budget + smallReply);

    // The stuck peers got their logs while the budget lasted and a short answer after.
    int withLogs = 0, busy = 0;
    for (auto& peer : stuck) {
        const auto reply = peer->receive();
        ASSERT_TRUE(reply);
        if (reply->object.contains("logs")) {
            EXPECT_EQ(Base64::decode(reply->object["logs"]["big.log"].get<std::string>()), logBytes);
            ++withLogs;
        } else {
            EXPECT_EQ(reply->object["error"], "daemon busy");
            ++busy;
        }
    }
    EXPECT_GE(withLogs, 1);
    EXPECT_GE(busy, 1);

    // Read, the replies no longer count; the budget is whole again.
    stuck.clear();
    EXPECT_TRUE(eventually([&] { return service->queuedReplyBytes() == 0; }));
    EXPECT_EQ(app.collectLogs().at("big.log"), logBytes);
}

TEST_F(XPCServiceTests, AClientThatNeverReadsCannotDelayNotifyJobArrived) {
    // A log far larger than a socket's buffer: the stuck client's reply can never be written out.
    std::ofstream(logDirectory / "big.log", std::ios::binary) << std::string(1 << 20, 'x');
    runIo();
    RawPeer stuck(socketPath);
    ASSERT_TRUE(stuck.send(Json{{"id", 1}, {"op", "collectLogs"}}));
    // Once the first bytes of the reply sit unread in its socket, the daemon's writer for it is
    // stuck on a full socket.
    ASSERT_TRUE(eventually([&] {
        int unread = 0;
        return ::ioctl(stuck.fd(), FIONREAD, &unread) == 0 && unread > 0;
    }));
    App& reader = connect();
    reader.status();
    ASSERT_EQ(service->connectionCount(), 2u);

    // With no io thread free to run at all, each call can only queue and return.
    constexpr int notifications = 100;
    {
        FrozenIo frozen(io, ioThreads);
        auto notifying = std::async(std::launch::async, [&] {
            for (int i = 0; i < notifications; ++i) service->notifyJobArrived(::getuid());
        });
        EXPECT_EQ(notifying.wait_for(hangGuard), std::future_status::ready) << "notifyJobArrived waited for the io";
        frozen.release();
    }
    reader.status();
    EXPECT_EQ(reader.events, notifications);

    // The stuck client, once it reads, finds its reply and then the same events.
    const auto reply = stuck.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->object["id"], 1);
    EXPECT_TRUE(reply->object["logs"].contains("big.log"));
    for (int i = 0; i < notifications; ++i) {
        const auto event = stuck.receive();
        ASSERT_TRUE(event) << i;
        EXPECT_EQ(event->object, (Json{{"event", "jobsDidArrive"}}));
    }
}

TEST_F(XPCServiceTests, ACollectionGoesToItsLaneInItsUsersTurnAndHoldsUpNoOtherCall) {
    std::vector<std::pair<std::uint32_t, std::function<void()>>> lane;
    ClientSession session(1000, store, log, [this] { return currentStatus; },
                          [&](std::uint32_t uid, std::function<void()> work) {
                              lane.emplace_back(uid, std::move(work));
                              return true;
                          });
    log.write("printerd.log", "Starting");
    std::optional<std::map<std::string, std::string>> collected;
    session.collectLogs([&](std::map<std::string, std::string> logs) { collected = std::move(logs); });
    EXPECT_FALSE(collected);
    ASSERT_EQ(lane.size(), 1u);
    EXPECT_EQ(lane[0].first, 1000u);
    // The caller's thread is free at once for the user's next call.
    std::string status;
    session.status([&](std::string json) { status = std::move(json); });
    EXPECT_EQ(status, currentStatus.encode());

    lane[0].second();
    ASSERT_TRUE(collected);
    EXPECT_TRUE(collected->contains("printerd.log"));

    // A lane that takes no more (the service is stopping): collected on the caller's thread.
    ClientSession stopping(1000, store, log, [this] { return currentStatus; },
                           [](std::uint32_t, std::function<void()>) { return false; });
    collected.reset();
    stopping.collectLogs([&](std::map<std::string, std::string> logs) { collected = std::move(logs); });
    EXPECT_TRUE(collected);
}

TEST_F(XPCServiceTests, AUsersConnectionsAddAtMostItsAllowanceOfLinesToTheLog) {
    XPCService::Limits limits;
    limits.peerLogLines = 2;
    limits.peerLogInterval = std::chrono::hours(1);
    startService(limits);
    runIo();
    // Each connection is in the service's table, and its line noted, once it has an answer.
    for (int i = 0; i < 5; ++i) connect().status();
    const auto connectionLines = [&] {
        const std::string text = readTextFile(logDirectory / "printerd.log");
        std::size_t count = 0;
        for (std::size_t at = text.find("XPC client connected uid="); at != std::string::npos;
             at = text.find("XPC client connected uid=", at + 1))
            ++count;
        return count;
    };
    // The lines are written on the request threads, which the service joins when it goes.
    apps.clear();
    service.reset();
    EXPECT_EQ(connectionLines(), 2u);
    // What was left out is counted when the interval ends (RateLimitedLog's tests).
}

TEST_F(XPCServiceTests, AUsersFloodOfCostlyListingsHoldsUpNoOtherUsersCalls) {
    ASSERT_EQ(::geteuid(), 0u) << "needs root to connect as another user";
    // Another user's large spool, laid down by hand (the store's syncs would take minutes).
    constexpr int othersJobs = 1'000;
    for (int i = 0; i < othersJobs; ++i) {
        ReceivedJob job{.id = randomUUID(), .ippJobID = i, .title = "t", .userName = "nobody", .uid = otherUid,
                        .receivedAt = now, .documentBytes = 4};
        fs::create_directory(store.root() / job.id);
        std::ofstream(store.root() / job.id / "job.json") << job.encode();
    }
    const ReceivedJob own = spool(::getuid());
    constexpr int flooders = 4;
    std::vector<UniqueFd> sockets;
    for (int i = 0; i < flooders; ++i) sockets.push_back(connectAs(otherUid, socketPath));
    runIo();

    // Each of the other user's connections asks for its whole list, again and again.
    std::atomic<bool> stop{false};
    std::atomic<int> listings{0};
    std::mutex quickestLock;
    auto quickest = std::chrono::steady_clock::duration::max();  // of the flood's round trips
    std::vector<std::thread> flood;
    for (auto& socket : sockets) {
        flood.emplace_back([&, peer = std::make_shared<RawPeer>(std::move(socket))] {
            try {
                for (int id = 1; !stop; ++id) {
                    const auto started = std::chrono::steady_clock::now();
                    if (!peer->send(Json{{"id", id}, {"op", "pendingJobs"}}) || !peer->receive()) return;
                    ++listings;
                    std::lock_guard guard(quickestLock);
                    quickest = std::min(quickest, std::chrono::steady_clock::now() - started);
                }
            } catch (const std::exception&) {
                // No reply in the guard's time: the count shows it.
            }
        });
    }
    ASSERT_TRUE(eventually([&] { return listings >= flooders; }));

    // The owner's calls wait for none of the flood's listings: the flooding user holds one request
    // thread at a time, and the store's lock only while it copies the user's job ids.
    App& owner = connect();
    std::chrono::steady_clock::duration slowest{};
    for (int i = 0; i < 5; ++i) {
        const auto started = std::chrono::steady_clock::now();
        owner.status();
        EXPECT_EQ(ReceivedJob::decodeList(owner.pendingJobs()), std::vector<ReceivedJob>{own});
        slowest = std::max(slowest, std::chrono::steady_clock::now() - started);
    }
    stop = true;
    for (auto& thread : flood) thread.join();
    const auto ms = [](auto duration) {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
    };
    std::printf("the owner's status and pendingJobs during the flood: at most %lld ms; the flood's quickest listing "
                "of %d jobs %lld ms, %d listings\n",
                ms(slowest), othersJobs, ms(quickest), listings.load());
    EXPECT_LT(slowest, quickest);
}
