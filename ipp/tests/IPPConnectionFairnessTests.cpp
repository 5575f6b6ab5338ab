// Connections counted per local user, over real loopback sockets with small limits: one user
// cannot keep another out, and what a flood provokes in the log stays a few lines.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/steady_timer.hpp>

#include "IPPServerHarness.h"
#include "LoopbackPeerUid.h"
#include "RateLimitedLog.h"

namespace pavlune {
namespace {

using namespace pavlune::testkit;
using namespace std::chrono_literals;

constexpr uid_t nobody = 65534;
constexpr uid_t scheduler = 7;  // stands in for the scheduler's account
constexpr std::string_view requestLine = "POST /ipp/print HTTP/1.1\r\n";
const std::string refusedLine = "IPP connection refused: its user holds all the connections it may";
const std::string evictedLine = "IPP connection closed to make room for a new one";

const std::string postedPrintJob = post(printJob + std::string(10'000, 'd'));
const std::string postedGetPrinterAttributes = post(getPrinterAttributes);

std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// A server whose peers' users the test decides, with the given caps and deadlines long enough
// that only the caps decide.
struct FairServer {
    explicit FairServer(std::size_t total, std::size_t perUser, IPPServerOptions options = {})
        : harness([&] {
              options.maxConnections = total;
              options.maxConnectionsPerUid = perUser;
              options.alwaysAdmittedUids = {0, scheduler};
              options.peerUid = uids.lookup();
              return options;
          }()) {
        harness.handler->documentsAccepted = true;
        harness.handler->keepsDocumentBytes = false;
        harness.start();
    }

    std::unique_ptr<LoopbackClient> connect(std::optional<uid_t> uid) { return uids.connect(harness.port, uid); }

    // `count` connections of `uid`, each in the middle of a request head.
    std::vector<std::unique_ptr<LoopbackClient>> busy(std::optional<uid_t> uid, std::size_t count) {
        std::vector<std::unique_ptr<LoopbackClient>> clients;
        for (std::size_t i = 0; i < count; ++i) {
            clients.push_back(connect(uid));
            clients.back()->trySend(requestLine);
        }
        return clients;
    }

    std::size_t counted(std::optional<uid_t> uid) {
        std::size_t count = 0;
        harness.onServerThread([&] { count = harness.server->connectionCount(uid); });
        return count;
    }
    std::size_t connections() {
        std::size_t count = 0;
        harness.onServerThread([&] { count = harness.server->connectionCount(); });
        return count;
    }

    // A Print-Job from `uid` on a new connection, which must be answered 200 within a second;
    // the connection, kept alive.
    std::unique_ptr<LoopbackClient> printsPromptly(std::optional<uid_t> uid) {
        const auto started = std::chrono::steady_clock::now();
        auto client = connect(uid);
        client->send(postedPrintJob);
        const std::optional<ClientResponse> response = client->readResponse(1'000ms);
        EXPECT_TRUE(response) << "no answer within a second";
        EXPECT_EQ(response ? response->status : 0, 200);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
        return client;
    }

    PeerUids uids;
    ServerHarness harness;
};

std::size_t closedCount(const std::vector<std::unique_ptr<LoopbackClient>>& clients) {
    std::size_t closed = 0;
    for (const auto& client : clients) closed += client->closedByPeer(50ms) ? 1 : 0;
    return closed;
}

TEST(IPPConnectionFairnessTest, AUserAtItsAllowanceIsRefusedWhileOthersAndTheSchedulerPrint) {
    const std::size_t before = openDescriptors();
    {
        FairServer server(/*total*/ 8, /*perUser*/ 3);
        auto attack = server.busy(nobody, 12);
        ASSERT_TRUE(ServerHarness::eventually([&] { return server.counted(nobody) == 3; }));
        EXPECT_EQ(closedCount(attack), 9u);
        EXPECT_EQ(server.counted(nobody), 3u);

        // Root, the scheduler's account and another user are served at once, each job stored once.
        for (const std::optional<uid_t> uid : {std::optional<uid_t>(0), std::optional<uid_t>(scheduler),
                                               std::optional<uid_t>(1000)}) {
            SCOPED_TRACE(uid ? std::to_string(*uid) : "unknown");
            server.printsPromptly(uid);
        }
        EXPECT_EQ(server.harness.handler->seen().size(), 3u);
        attack.clear();
        EXPECT_TRUE(ServerHarness::eventually([&] { return server.connections() == 0; }));
    }
    EXPECT_EQ(openDescriptors(), before);
}

TEST(IPPConnectionFairnessTest, AtTheTotalTheUserHoldingTheMostGivesWayIdleFirst) {
    FairServer server(/*total*/ 4, /*perUser*/ 4);
    // One user fills the server: one connection idle after a request, three in mid-head.
    const auto idle = server.connect(1000);
    idle->send(postedGetPrinterAttributes);
    ASSERT_TRUE(idle->readResponse());
    auto busy = server.busy(1000, 3);
    ASSERT_TRUE(ServerHarness::eventually([&] { return server.counted(1000) == 4; }));

    // A second user's peer takes the idle connection's place, then a busy one's: the first
    // user holds more than the second would.
    const auto first = server.printsPromptly(2000);
    EXPECT_TRUE(idle->closedByPeer(1'000ms));
    EXPECT_EQ(closedCount(busy), 0u);
    first->send(requestLine);
    const auto second = server.connect(2000);
    second->send(requestLine);
    ASSERT_TRUE(ServerHarness::eventually([&] { return closedCount(busy) == 1; }));
    // The one quiet the longest went: the first of them.
    EXPECT_TRUE(busy[0]->closedByPeer(0ms));

    // Now 2 and 2: a third peer of either user has no one over its share to take from.
    ASSERT_TRUE(ServerHarness::eventually([&] { return server.counted(1000) == 2 && server.counted(2000) == 2; }));
    const auto third = server.connect(2000);
    EXPECT_TRUE(third->closedByPeer());
    EXPECT_EQ(server.counted(1000), 2u);

    // No request was cut in a way that logs a session error; the room-making is counted.
    ASSERT_TRUE(ServerHarness::eventually([&] { return server.harness.warnings().size() >= 2; }));
    for (const std::string& line : server.harness.warnings()) {
        EXPECT_TRUE(line.starts_with(evictedLine) || line.starts_with(refusedLine)) << line;
    }
}

TEST(IPPConnectionFairnessTest, AUserAtItsAllowanceReplacesItsOwnIdleConnection) {
    FairServer server(/*total*/ 8, /*perUser*/ 2);
    const auto idle = server.connect(1000);
    idle->send(postedGetPrinterAttributes);
    ASSERT_TRUE(idle->readResponse());
    const auto busy = server.connect(1000);
    busy->send(requestLine);
    ASSERT_TRUE(ServerHarness::eventually([&] { return server.counted(1000) == 2; }));

    const auto client = server.connect(1000);
    client->send(postedGetPrinterAttributes);
    const std::optional<ClientResponse> response = client->readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_TRUE(idle->closedByPeer());
    EXPECT_FALSE(busy->closedByPeer(100ms));
}

TEST(IPPConnectionFairnessTest, PeersOfNoKnownUserShareOneAllowance) {
    FairServer server(/*total*/ 8, /*perUser*/ 2);
    auto unknown = server.busy(std::nullopt, 4);
    ASSERT_TRUE(ServerHarness::eventually([&] { return server.counted(std::nullopt) == 2; }));
    EXPECT_EQ(closedCount(unknown), 2u);
    server.printsPromptly(1000);
}

TEST(IPPConnectionFairnessTest, ALookUpThatCannotTellAnyOwnerIsLoggedOnceAtStart) {
    IPPServerOptions options;
    options.peerUid = [](const asio::ip::tcp::endpoint&, const asio::ip::tcp::endpoint&) -> std::optional<uid_t> {
        return std::nullopt;
    };
    ServerHarness harness(options);
    harness.start();
    for (int i = 0; i < 3; ++i) {
        LoopbackClient client(harness.port);
        client.send(postedGetPrinterAttributes);
        ASSERT_TRUE(client.readResponse());
    }
    const std::vector<std::string> warnings = harness.warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("Cannot tell which local user an IPP connection comes from")) << warnings[0];
}

// Every kind of line a peer can provoke counts against its user's lines for the interval, which
// here never ends: one user's flood stops at its allowance, another user's line still goes out.
TEST(IPPConnectionFairnessTest, EveryKindOfLineAPeerProvokesIsLimitedPerUser) {
    constexpr std::size_t allowance = 3;
    constexpr uid_t other = 3000;
    struct Case {
        const char* name;
        std::string line;
        std::size_t perUser;
        // Provokes `count` lines of that kind from peers of `uid`.
        std::function<void(FairServer& server, uid_t uid, std::size_t count)> provoke;
    };
    const std::vector<Case> cases{
        {"per-user allowance", refusedLine, 1,
         [](FairServer& server, uid_t uid, std::size_t count) {
             auto held = server.busy(uid, 1);
             ASSERT_TRUE(ServerHarness::eventually([&] { return server.counted(uid) == 1; }));
             for (std::size_t i = 0; i < count; ++i) EXPECT_TRUE(server.connect(uid)->closedByPeer());
         }},
        {"malformed request", "HTTP session error: malformed(\"bad request line\")", 64,
         [](FairServer& server, uid_t uid, std::size_t count) {
             for (std::size_t i = 0; i < count; ++i) {
                 const auto client = server.connect(uid);
                 client->send("GARBAGE\r\n\r\n");
                 const std::optional<ClientResponse> response = client->readResponse();
                 ASSERT_TRUE(response);
                 EXPECT_EQ(response->status, 400);
             }
         }},
        {"request buffer budget", "HTTP session error: request buffer budget spent", 64,
         [](FairServer& server, uid_t uid, std::size_t count) {
             // One connection holds most of the budget with an unfinished IPP part; each next
             // one that needs more is answered 503.
             std::string part = ippBytes(ippRequest(IPPOperation::printJob));
             part.pop_back();
             while (part.size() < 250'000) part += std::string("\x41\x00\x01x\x27\x10", 6) + std::string(10'000, 'v');
             const std::string unfinished = post(part + "\x03").substr(0, post(part + "\x03").size() - 1);
             const auto holder = server.connect(1000);
             holder->send(unfinished);
             ASSERT_TRUE(ServerHarness::eventually([&] {
                 std::size_t used = 0;
                 server.harness.onServerThread([&] { used = server.harness.server->sharedBufferBytesUsed(); });
                 return used > 0;
             }));
             for (std::size_t i = 0; i < count; ++i) {
                 const auto refused = server.connect(uid);
                 refused->trySend(unfinished);
                 const std::optional<ClientResponse> response = refused->readResponse();
                 ASSERT_TRUE(response);
                 EXPECT_EQ(response->status, 503);
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IPPServerOptions options;
        options.sharedBufferBudget = 400'000;
        // A refused peer may still be sending when it is answered: the server reads on until
        // the peer closes, so that its close does not reset the answer away on a loaded machine.
        options.lingerTime = 2s;
        options.peerLogLines = allowance;
        options.peerLogInterval = std::chrono::hours(1);
        FairServer server(/*total*/ 64, c.perUser, options);
        c.provoke(server, nobody, 4 * allowance);
        c.provoke(server, other, 1);
        const auto written = [&] {
            std::size_t count = 0;
            for (const std::string& line : server.harness.warnings()) count += line == c.line ? 1 : 0;
            return count;
        };
        ASSERT_TRUE(ServerHarness::eventually([&] { return written() == allowance + 1; }));
        EXPECT_EQ(server.harness.warnings().size(), allowance + 1);
    }
}

TEST(IPPConnectionSlotsTest, AStormIsToldOnceWhenItHasPassed) {
    asio::io_context io;
    constexpr std::size_t storm = IPPConnectionSlots::stormConnections;
    const auto slots = std::make_shared<IPPConnectionSlots>(io.get_executor(), 16 * storm, 16 * storm);
    int passed = 0;
    slots->whenStormPasses([&] { ++passed; });
    std::vector<IPPConnectionSlots::Slot> held;
    const auto admit = [&](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) held.push_back(std::move(*IPPConnectionSlots::admit(slots, 1000).slot));
    };
    const auto releaseDownTo = [&](std::size_t count) {
        while (held.size() > count) held.pop_back();
    };
    // Busy, but below a storm: never.
    admit(storm - 1);
    releaseDownTo(0);
    EXPECT_EQ(passed, 0);
    // Once the storm has fallen to an eighth of its peak; not again as it falls further.
    admit(2 * storm);
    releaseDownTo(2 * storm / 8 + 1);
    EXPECT_EQ(passed, 0);
    releaseDownTo(2 * storm / 8);
    EXPECT_EQ(passed, 1);
    releaseDownTo(0);
    EXPECT_EQ(passed, 1);
    // A storm that leaves a storm's worth open: told once, not again as those close.
    admit(16 * storm);
    releaseDownTo(2 * storm);
    EXPECT_EQ(passed, 2);
    releaseDownTo(0);
    EXPECT_EQ(passed, 2);
}

TEST(RateLimitedLogTest, EachUsersLinesAreLimitedApartAndWhatWasLeftOutIsCountedAtTheIntervalsEnd) {
    asio::io_context io;
    std::vector<std::string> lines;
    const auto log = std::make_shared<RateLimitedLog>(io.get_executor(), 200ms, 2, /*total*/ 10,
                                                      [&](const std::string& line) { lines.push_back(line); });
    for (int i = 0; i < 5; ++i) log->note(1000, "flood " + std::to_string(i));
    log->note(0, "root");
    log->note(std::nullopt, "unknown");
    log->note(1000, "flood 5");
    EXPECT_EQ(lines, (std::vector<std::string>{"flood 0", "flood 1", "root", "unknown"}));
    io.run();  // the end of the flooding user's interval
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines.back(), "Left out 4 more lines about connections of uid=1000 in 200 ms");
    // A new interval, with the user's allowance whole again.
    log->note(1000, "later");
    EXPECT_EQ(lines.back(), "later");
    EXPECT_EQ(RateLimitedLog::peerName(std::nullopt), "users that could not be told");
}

TEST(RateLimitedLogTest, ManyUsersTogetherGetTheTotalAllowanceAndOneLineCountsAllTheyLeftOut) {
    asio::io_context io;
    std::vector<std::string> lines;
    const auto log = std::make_shared<RateLimitedLog>(io.get_executor(), 200ms, 2, /*total*/ 5,
                                                      [&](const std::string& line) { lines.push_back(line); });
    // 64 users, each well within its own allowance, and one of them louder than the rest.
    for (uid_t uid = 1000; uid < 1064; ++uid) log->note(uid, "from " + std::to_string(uid));
    for (int i = 0; i < 3; ++i) log->note(1063, "more");
    EXPECT_EQ(lines, (std::vector<std::string>{"from 1000", "from 1001", "from 1002", "from 1003", "from 1004"}));
    io.run();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines.back(), "Left out 62 more lines about connections of 59 users in 200 ms; the most, 4, of uid=1063");
    // The next interval has the whole allowance again.
    log->note(1063, "later");
    EXPECT_EQ(lines.back(), "later");
}

// The peer's socket, closed before the server took the connection, lingers in the kernel with
// uid 0; the peer must not pass for root (always admitted, never counted) but count as a user
// that could not be told. Needs the kernel's socket diagnostics.
TEST(LoopbackPeerUidTest, APeerThatClosedBeforeItWasAcceptedCountsAsUnknownNotAsRoot) {
    if (!tellsLoopbackPeers()) GTEST_SKIP() << "no socket diagnostics here";
    ServerHarness harness;
    harness.handler->documentsAccepted = true;
    harness.handler->duringHandle = [&](const IPPServerRequest&) { harness.handlerGate.pass(); };
    harness.start();
    // The server's thread is held while the peer connects, sends a whole Print-Job and closes,
    // so the server accepts it only afterwards.
    harness.onServerThread([&] {
        LoopbackClient early(harness.port);
        early.send(postedPrintJob);
        early.close();
    });
    ASSERT_TRUE(harness.handlerGate.awaitArrivals(1));
    std::size_t unknown = 0;
    std::size_t mine = 0;
    harness.onServerThread([&] {
        unknown = harness.server->connectionCount(std::nullopt);
        mine = harness.server->connectionCount(::geteuid());
    });
    EXPECT_EQ(unknown, 1u);
    EXPECT_EQ(mine, 0u);
    harness.handlerGate.open();
}

TEST(LoopbackPeerUidTest, TellsTheOwnerOfTheOtherEndAndNothingForNoSocket) {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const asio::ip::tcp::endpoint listening = acceptor.local_endpoint();

    asio::ip::tcp::socket client(io);
    client.connect(listening);
    asio::ip::tcp::socket accepted = acceptor.accept();
    const std::optional<uid_t> mine = loopbackPeerUid(accepted.local_endpoint(), accepted.remote_endpoint());
    if (!mine) GTEST_SKIP() << "no socket diagnostics here";
    EXPECT_EQ(*mine, ::geteuid());
    EXPECT_FALSE(loopbackPeerUid(listening, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 1)));
    EXPECT_FALSE(loopbackPeerUid(listening, asio::ip::tcp::endpoint(asio::ip::address_v6::loopback(), 1)));

    if (::geteuid() != 0) return;
    // A socket made by another user: a child that takes nobody's ids, connects and waits.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setresgid(nobody, nobody, nobody) != 0 || ::setresuid(nobody, nobody, nobody) != 0) ::_exit(1);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(listening.port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
        char byte = 0;
        (void)::write(ready[1], &byte, 1);
        for (;;) ::pause();  // until the parent kills it
    }
    ::close(ready[1]);
    char byte = 0;
    if (::read(ready[0], &byte, 1) != 1) {
        int status = 0;
        ::waitpid(child, &status, 0);
        FAIL() << "the child could not connect as nobody: " << WEXITSTATUS(status);
    }
    asio::ip::tcp::socket other = acceptor.accept();
    EXPECT_EQ(loopbackPeerUid(other.local_endpoint(), other.remote_endpoint()), std::optional<uid_t>(nobody));
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
}

}  // namespace
}  // namespace pavlune
