// The daemon client against the link's stand-in daemon and against a raw server speaking frames by
// hand: connections made and dropped, invalidation and interruption, the calls' answers.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "LinkTestSupport.h"
#include "MenuBarTestSupport.h"
#include "RunTask.h"
#include "ScopedVariable.h"
#include "printer/DaemonClient.h"
#include "printer/DaemonClientError.h"

using namespace pavlune;
using namespace std::chrono_literals;
using linktest::RawPeer;
using linktest::RunningServer;
using menubartest::appLogCount;
using menubartest::pumpUntil;
using testing_support::runTask;

namespace {

constexpr const char* invalidated = "Daemon connection invalidated";
constexpr const char* interrupted = "Daemon connection interrupted";

class DaemonClientTest : public ::testing::Test {
protected:
    DaemonClient makeClient(std::function<void()> onJobsArrived = nullptr) {
        return DaemonClient(std::move(onJobsArrived), socket, {::getuid()});
    }

    TestFolder folder;
    const std::filesystem::path socket = folder.path() / "printerd.sock";
};

// The error a task fails with; fails the test when it succeeds or throws something else.
template <class T>
DaemonClientError failure(QCoro::Task<T> task) {
    try {
        runTask(std::move(task));
    } catch (const DaemonClientError& error) {
        return error;
    }
    ADD_FAILURE() << "the call did not fail with DaemonClientError";
    return DaemonClientError::unavailable("none");
}

// A listening socket that accepts by hand, for replies the stand-in daemon never gives.
class RawServer {
public:
    explicit RawServer(const std::filesystem::path& path) : listener_(path) {
        if (!listener_.listening()) throw std::runtime_error("cannot listen");
    }
    RawPeer accept() { return RawPeer(UniqueFd(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC))); }

private:
    menubartest::SilentSocket listener_;
};

}  // namespace

TEST_F(DaemonClientTest, AnswersOfTheStandInDaemon) {
    RunningServer server(socket);
    DaemonClient client = makeClient();
    const DaemonStatus status = runTask(client.status());
    EXPECT_EQ(status.version, "1.0.0");
    EXPECT_TRUE(status.listening);
    EXPECT_EQ(status.port, 9563);
    EXPECT_TRUE(runTask(client.pendingJobs()).empty());
    // The daemon's false (no such job, or not removed) is not a failure.
    runTask(client.finishJob("job-1"));
    runTask(client.finishJob("job-1"));
    runTask(client.finishJob("no-such-job"));
    const auto logs = runTask(client.collectLogs());
    EXPECT_EQ(logs.at("printerd.log"), "started\n");
    EXPECT_EQ(logs.at("printerd.0.log"), std::string("\0\x01\xfe", 3));
    // One link served every call.
    EXPECT_EQ(server.daemon.connections.size(), 1u);
}

TEST_F(DaemonClientTest, MalformedDaemonAnswersPassTheirJsonErrorUnchanged) {
    RunningServer server(socket);
    DaemonClient client = makeClient();
    const int interruptedBefore = appLogCount(interrupted);
    for (const char* reply : {"", "[]", R"({"version":"1.0.0","listening":true})", "not json"}) {
        {
            std::lock_guard guard(server.daemon.lock);
            server.daemon.statusReply = reply;
        }
        EXPECT_THROW(runTask(client.status()), JsonError) << reply;
    }
    // A reply the client cannot decode is no fault of the link: it stays.
    EXPECT_EQ(server.daemon.connections.size(), 1u);
    EXPECT_EQ(appLogCount(interrupted), interruptedBefore);
}

TEST_F(DaemonClientTest, CallsStartedTogetherShareOneConnection) {
    RunningServer server(socket);
    DaemonClient client = makeClient();
    client.connect();
    auto first = client.status();
    auto second = client.pendingJobs();
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(server.daemon.connections.size(), 1u);
}

TEST_F(DaemonClientTest, AfterManyServerRestartsOneLinkSocketIsOpen) {
    DaemonClient client = makeClient();
    const int socketsBefore = menubartest::openSockets();
    const int interruptedBefore = appLogCount(interrupted);
    const int invalidatedBefore = appLogCount(invalidated);
    constexpr int restarts = 100;
    for (int i = 0; i < restarts; ++i) {
        {
            RunningServer server(socket);
            runTask(client.status());
        }
        // The client notices the end on its own and lets go of the dead link.
        ASSERT_TRUE(pumpUntil([&] { return menubartest::openSockets() == socketsBefore; })) << "restart " << i;
    }
    RunningServer server(socket);
    runTask(client.status());
    EXPECT_EQ(menubartest::socketsConnectedTo(socket), 1);
    EXPECT_EQ(appLogCount(interrupted) - interruptedBefore, restarts);
    EXPECT_EQ(appLogCount(invalidated), invalidatedBefore);
}

TEST_F(DaemonClientTest, WithoutADaemonEachCallFailsOnceAndKeepsNothing) {
    const ScopedVariable language("LANGUAGE", "en");
    DaemonClient client = makeClient();
    const int before = appLogCount(invalidated);
    client.connect();  // only logs
    EXPECT_EQ(appLogCount(invalidated), before + 1);

    const std::vector<std::function<QCoro::Task<>()>> calls = {
        [&]() -> QCoro::Task<> { co_await client.status(); },
        [&]() -> QCoro::Task<> { co_await client.pendingJobs(); },
        [&]() -> QCoro::Task<> { co_await client.copyDocument("job-1", folder.path() / "copy.pdf"); },
        [&]() -> QCoro::Task<> { co_await client.finishJob("job-1"); },
        [&]() -> QCoro::Task<> { co_await client.collectLogs(); },
    };
    int expected = before + 1;
    for (const auto& call : calls) {
        const DaemonClientError error = failure(call());
        EXPECT_EQ(error.kind(), DaemonClientError::Kind::unavailable);
        EXPECT_NE(error.detail().find("connect"), std::string::npos) << error.detail();
        // What the user sees is the case's text alone.
        EXPECT_EQ(error.errorDescription(), "Could not connect to the Brelwick virtual printer service.");
        EXPECT_EQ(error.description(), error.errorDescription());
        EXPECT_EQ(appLogCount(invalidated), ++expected);
    }
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "copy.pdf"));

    // Nothing waits or spins while the daemon is away.
    const auto cpuBefore = menubartest::cpuTime();
    menubartest::idleFor(1s);
    EXPECT_LT(menubartest::cpuTime() - cpuBefore, 500ms);
    EXPECT_EQ(appLogCount(invalidated), expected);

    // The daemon is back: the next call connects.
    RunningServer server(socket);
    EXPECT_TRUE(runTask(client.status()).listening);
    EXPECT_EQ(appLogCount(invalidated), expected);
}

TEST_F(DaemonClientTest, ServerUnderAnAccountNotAcceptedIsAnInvalidation) {
    RunningServer server(socket);
    DaemonClient client(nullptr, socket, {::getuid() + 1});
    const int before = appLogCount(invalidated);
    const DaemonClientError error = failure(client.status());
    EXPECT_EQ(error.kind(), DaemonClientError::Kind::unavailable);
    EXPECT_NE(error.detail().find("not accepted"), std::string::npos) << error.detail();
    EXPECT_EQ(appLogCount(invalidated), before + 1);
}

TEST_F(DaemonClientTest, JobsDidArriveReachesTheClosureAtOnce) {
    RunningServer server(socket);
    int arrived = 0;
    DaemonClient client = makeClient([&] { ++arrived; });
    client.jobsDidArrive();
    EXPECT_EQ(arrived, 1);
    runTask(client.status());
    std::shared_ptr<LinkConnection> connection;
    {
        std::lock_guard guard(server.daemon.lock);
        connection = server.daemon.connections.at(0);
    }
    connection->jobsDidArrive();
    connection->jobsDidArrive();
    EXPECT_TRUE(pumpUntil([&] { return arrived == 3; }));
}

// How an open link ends or answers badly while a call waits, and what the call and the next one get.
TEST_F(DaemonClientTest, RepliesTheLinkCannotUse) {
    struct Case {
        const char* name;
        std::function<void(RawPeer& peer, std::uint64_t id)> answer;
        DaemonClientError::Kind kind;
        std::string detail;      // a part of the detail
        bool endsLink;
    };
    const std::vector<Case> cases = {
        {"closed", [](RawPeer& peer, std::uint64_t) { ::shutdown(peer.fd(), SHUT_RDWR); },
         DaemonClientError::Kind::unavailable, "closed", true},
        {"not an object", [](RawPeer& peer, std::uint64_t) { peer.sendBytes(std::string("\0\0\0\x02[]", 6)); },
         DaemonClientError::Kind::unavailable, "", true},
        {"wrong shape", [](RawPeer& peer, std::uint64_t id) { peer.send(Json{{"id", id}, {"fd", "yes"}}); },
         DaemonClientError::Kind::unavailable, "malformed", true},
        {"error text", [](RawPeer& peer, std::uint64_t id) { peer.send(Json{{"id", id}, {"error", "daemon busy"}}); },
         DaemonClientError::Kind::documentUnavailable, "daemon busy", false},
        {"descriptor lost", [](RawPeer& peer, std::uint64_t id) { peer.send(Json{{"id", id}, {"fd", true}}); },
         DaemonClientError::Kind::documentUnavailable, "unknown", false},
    };
    RawServer server(socket);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DaemonClient client = makeClient();
        const int interruptedBefore = appLogCount(interrupted);
        auto copying = client.copyDocument("job-1", folder.path() / "copy.pdf");
        RawPeer peer = server.accept();
        const auto request = peer.receive();
        ASSERT_TRUE(request);
        EXPECT_EQ(request->object.at("op"), "openDocument");
        c.answer(peer, request->object.at("id").get<std::uint64_t>());
        const DaemonClientError error = failure(std::move(copying));
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_NE(error.detail().find(c.detail), std::string::npos) << error.detail();
        EXPECT_EQ(appLogCount(interrupted) - interruptedBefore, c.endsLink ? 1 : 0);

        // An error text where the reply has no room for one is the daemon being unavailable.
        if (!c.endsLink) {
            auto status = client.status();
            const auto next = peer.receive();
            ASSERT_TRUE(next);
            peer.send(Json{{"id", next->object.at("id")}, {"error", "unsupported"}});
            const DaemonClientError statusError = failure(std::move(status));
            EXPECT_EQ(statusError.kind(), DaemonClientError::Kind::unavailable);
            EXPECT_EQ(statusError.detail(), "unsupported");
            continue;
        }
        // The next call makes a new link.
        auto status = client.status();
        RawPeer second = server.accept();
        const auto next = second.receive();
        ASSERT_TRUE(next);
        second.send(Json{{"id", next->object.at("id")},
                         {"json", R"({"version":"1.0.0","listening":false,"port":9563})"}});
        EXPECT_FALSE(runTask(std::move(status)).listening);
    }
}

TEST(DaemonClientError, DescriptionNeverCarriesTheDetail) {
    const ScopedVariable language("LANGUAGE", "en");
    const auto unavailable = DaemonClientError::unavailable("secret detail");
    const auto document = DaemonClientError::documentUnavailable("secret detail");
    EXPECT_EQ(unavailable.errorDescription(), "Could not connect to the Brelwick virtual printer service.");
    EXPECT_EQ(document.errorDescription(), "The print data could not be read.");
    for (const auto* error : {&unavailable, &document}) {
        EXPECT_EQ(error->description().find("secret"), std::string::npos);
        EXPECT_EQ(error->detail(), "secret detail");
    }
    EXPECT_NE(unavailable, document);
}
