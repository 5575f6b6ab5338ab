// The listener handed over by whoever holds the port, and the graceful stop.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "IPPServerHarness.h"

namespace pavlune {
namespace {

using namespace pavlune::testkit;
using namespace std::chrono_literals;

// The request ID lets a `duringHandle` hook tell calls apart, so that a test can hold one request
// and let another through.
std::string request(std::int32_t requestID) {
    return post(ippBytes(ippRequest(IPPOperation::getPrinterAttributes, requestID)));
}

// A TCP socket bound to `address` on a port chosen by the system, listening unless told not to.
UniqueFd boundSocket(in_addr_t address, bool listening, std::uint16_t& port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Zeroed, so the port stays 0, which asks the system to pick a free one.
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    // The INADDR constants are in host byte order, while the socket address needs network order.
    bound.sin_addr.s_addr = htonl(address);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0)
        throw std::runtime_error("bind");
    if (listening && ::listen(fd.get(), 16) != 0) throw std::runtime_error("listen");
    // getsockname reads the buffer size from `length` and writes the used size back. It has to
    // follow bind, since the port is not chosen before that.
    socklen_t length = sizeof bound;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length);
    port = ntohs(bound.sin_port);
    return fd;
}

TEST(IPPHTTPServerLifecycleTest, AHandedOverListenerIsServedAsItIs) {
    std::uint16_t port = 0;
    UniqueFd listening = boundSocket(INADDR_LOOPBACK, true, port);
    // A peer that connected before the server took over waits in the backlog and is served.
    LoopbackClient early(port);
    early.send(request(1));

    // Declared before the server, so both the context and the log outlive it.
    asio::io_context io;
    std::vector<std::string> messages;
    IPPHTTPServer server(io, "127.0.0.1", port, "/ipp/print", "/nonexistent", std::make_shared<RecordingHandler>(),
                         [&](IPPServerLogLevel, const std::string& message) { messages.push_back(message); });
    // The io_context is not running yet, so the port and the log can be checked on this thread
    // without a race.
    server.start(std::move(listening));
    EXPECT_EQ(server.boundPort(), port);
    EXPECT_EQ(messages, std::vector<std::string>{"IPP server listening on port " + std::to_string(port)});
    // The time limit ends the thread even if the stop posted below is not reached.
    std::thread running([&] { io.run_for(10s); });
    const std::optional<ClientResponse> response = early.readResponse();
    // Posted, so that the server is touched on the thread that runs it. Stopping the context ends
    // `run_for` early, though the client's connection may still be open.
    asio::post(io, [&] {
        server.stop();
        io.stop();
    });
    // Joined before the first ASSERT that could return, since destroying a joinable thread would
    // terminate the test program.
    running.join();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
}

TEST(IPPHTTPServerLifecycleTest, AListenerThatIsNotTheConfiguredOneIsRefused) {
    asio::io_context io;
    std::uint16_t port = 0;
    std::uint16_t otherPort = 0;
    struct Case {
        const char* name;
        UniqueFd fd;
        std::uint16_t configured;
    };
    std::vector<Case> cases;
    // Stays open for the whole test, so the system cannot give the same port to the socket of the
    // first case.
    UniqueFd loopback = boundSocket(INADDR_LOOPBACK, true, port);
    cases.push_back({"another port", boundSocket(INADDR_LOOPBACK, true, otherPort), port});
    // Braced initialisers are evaluated from left to right, so `boundSocket` has stored the new
    // port before `otherPort` is read as the configured one. This socket and the next thus differ
    // from the configuration in one respect each.
    cases.push_back({"bound but not listening", boundSocket(INADDR_LOOPBACK, false, otherPort), otherPort});
    cases.push_back({"every address", boundSocket(INADDR_ANY, true, otherPort), otherPort});
    cases.push_back({"not a socket", UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)), port});
    // Not const, because the descriptor is moved out of the case into the server.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> messages;
        IPPHTTPServer server(io, "127.0.0.1", c.configured, "/ipp/print", "/nonexistent",
                             std::make_shared<RecordingHandler>(),
                             [&](IPPServerLogLevel, const std::string& message) { messages.push_back(message); });
        EXPECT_THROW(server.start(std::move(c.fd)), std::system_error);
        // A refusal must leave nothing behind: no bound port and no line claiming that the server
        // listens.
        EXPECT_FALSE(server.boundPort());
        EXPECT_TRUE(messages.empty());
    }
}

// Starts a drain on the server's thread; the future holds what `done` was told.
std::future<std::size_t> drain(ServerHarness& harness, std::chrono::milliseconds grace) {
    // A promise can only be moved, but a callback may have to be copied, so it is shared. Sharing
    // also keeps it alive when `done` runs after this function has returned.
    auto result = std::make_shared<std::promise<std::size_t>>();
    std::future<std::size_t> future = result->get_future();
    harness.onServerThread(
        [&harness, grace, result] { harness.server->drain(grace, [result](std::size_t left) { result->set_value(left); }); });
    return future;
}

TEST(IPPHTTPServerLifecycleTest, DrainFinishesTheRequestInHandAndEndsEveryOtherConnection) {
    ServerHarness harness;
    // Holds request 1 alone; request 2 must be answered meanwhile to leave an idle connection
    // behind.
    harness.handler->duringHandle = [&](const IPPServerRequest& call) {
        if (call.message.requestID == 1) harness.handlerGate.pass();
    };
    harness.start();
    LoopbackClient busy(harness.port);
    busy.send(request(1));
    // The drain may start only once the handler is inside the call, or there would be no request
    // in hand.
    ASSERT_TRUE(harness.handlerGate.awaitArrivals(1));
    LoopbackClient idle(harness.port);  // kept alive after one answer
    idle.send(request(2));
    ASSERT_TRUE(idle.readResponse());
    LoopbackClient silent(harness.port);  // never sent anything

    // The grace time is far longer than the test needs, so the drain can end only through the
    // request being finished.
    std::future<std::size_t> drained = drain(harness, 10s);
    EXPECT_TRUE(idle.closedByPeer());
    EXPECT_TRUE(silent.closedByPeer());
    EXPECT_TRUE(idle.unread().empty());
    // The listener is gone as well, so a new connection fails at once.
    EXPECT_THROW(LoopbackClient late(harness.port), std::runtime_error);
    EXPECT_EQ(drained.wait_for(100ms), std::future_status::timeout) << "the request in hand is not done";

    harness.handlerGate.open();
    const std::optional<ClientResponse> answered = busy.readResponse();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200);
    EXPECT_TRUE(answered->hasHeaderLine("Connection: close")) << answered->head;
    EXPECT_TRUE(busy.closedByPeer());
    // Asserted before `get()`, which would block for ever on a future that is not ready.
    ASSERT_EQ(drained.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(drained.get(), 0u);
    EXPECT_TRUE(harness.warnings().empty());
}

TEST(IPPHTTPServerLifecycleTest, DrainGivesUpAfterTheGraceTime) {
    ServerHarness harness;
    harness.handler->duringHandle = [&](const IPPServerRequest&) { harness.handlerGate.pass(); };
    harness.start();
    LoopbackClient stuck(harness.port);
    stuck.send(request(1));
    ASSERT_TRUE(harness.handlerGate.awaitArrivals(1));

    // The gate is not opened here, so the grace time of 50 ms has to end the drain. The 10 s below
    // are merely an upper bound for a slow machine.
    std::future<std::size_t> drained = drain(harness, 50ms);
    ASSERT_EQ(drained.wait_for(10s), std::future_status::ready);
    // The one connection still waiting for its handler is counted as left over.
    EXPECT_EQ(drained.get(), 1u);
}

TEST(IPPHTTPServerLifecycleTest, DrainWithNothingRunningIsDoneAtOnce) {
    ServerHarness harness;
    harness.start();
    std::future<std::size_t> drained = drain(harness, 10s);
    // Both limits are 10 s, so the count below is what tells a finished drain from one with
    // something left.
    ASSERT_EQ(drained.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(drained.get(), 0u);
}

}  // namespace
}  // namespace pavlune
