// The listener, its connections and their limits, over real loopback sockets.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "IPPServerHarness.h"

namespace pavlune {
namespace {

using namespace pavlune::testkit;
using namespace std::chrono_literals;

// The local addresses of listening TCP sockets on `port`, as /proc/net/tcp and tcp6 show them.
std::vector<std::string> listeningAddresses(std::uint16_t port) {
    std::vector<std::string> addresses;
    char portText[8];
    // The tables show ports as four upper-case hex digits: port 8631 becomes ":21B7". The text
    // takes six bytes with its terminator.
    std::snprintf(portText, sizeof portText, ":%04X", port);
    // A listener on an IPv6 wildcard address appears only in the second table, so both are needed
    // to prove that nothing else is open.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream file(table);
        std::string line;
        // The first line holds the column titles.
        std::getline(file, line);
        while (std::getline(file, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            // State 0A is LISTEN, which leaves out accepted connections that share the local port.
            // The address is what stands before the colon.
            if (state == "0A" && local.ends_with(portText)) addresses.push_back(local.substr(0, local.find(':')));
        }
    }
    return addresses;
}

// Uses a connection of its own that ends on return, so it can be called in any state of the server
// to see whether it still serves.
std::optional<ClientResponse> roundTrip(std::uint16_t port) {
    LoopbackClient client(port);
    client.send(post(getPrinterAttributes));
    return client.readResponse();
}

TEST(IPPHTTPServerTest, ListensOnTheLoopbackAddressOnlyAndSaysSo) {
    ServerHarness harness;
    harness.start();
    EXPECT_NE(harness.port, 0);
    EXPECT_EQ(listeningAddresses(harness.port), std::vector<std::string>{"0100007F"});
    const auto log = harness.log();
    // Guards `log[0]` and shows that starting logs a single line.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].first, IPPServerLogLevel::info);
    EXPECT_EQ(log[0].second, "IPP server listening on port " + std::to_string(harness.port));
    const std::optional<ClientResponse> response = roundTrip(harness.port);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
}

TEST(IPPHTTPServerTest, StartFailsWithoutBindingOrLogging) {
    asio::io_context io;
    // A port another program holds.
    asio::ip::tcp::acceptor other(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const std::uint16_t taken = other.local_endpoint().port();

    struct Case {
        const char* name;
        std::string host;
        std::uint16_t port;
    };
    // The context is not run in this test, so the failure has to come out of `start()` itself and
    // not from a later callback.
    for (const Case& c : std::vector<Case>{{"port in use", "127.0.0.1", taken},
                                           {"port 0", "127.0.0.1", 0},
                                           {"any address", "0.0.0.0", taken},
                                           {"host name", "localhost", taken}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> messages;
        IPPHTTPServer server(io, c.host, c.port, "/ipp/print", "/nonexistent", std::make_shared<RecordingHandler>(),
                             [&](IPPServerLogLevel, const std::string& message) { messages.push_back(message); });
        EXPECT_THROW(server.start(), std::system_error);
        EXPECT_FALSE(server.boundPort());
        EXPECT_TRUE(messages.empty());
        // Stopping after a failed start must be harmless, as nothing was opened.
        server.stop();
    }
}

TEST(IPPHTTPServerTest, TheSamePortCanBeBoundAgainWhileOldConnectionsLinger) {
    asio::io_context io;
    std::uint16_t port = 0;
    {
        // The inner scope destroys this server and its listener before the port is bound again.
        ServerHarness first;
        first.start();
        port = first.port;
        // The server closes first, which leaves its side of the connection waiting in TIME_WAIT.
        LoopbackClient client(port);
        client.send(post(getPrinterAttributes, "Connection: close\r\n"));
        ASSERT_TRUE(client.readResponse());
        // Waiting for the server's close before the client goes away makes the server the side
        // that closes first.
        ASSERT_TRUE(client.closedByPeer());
    }
    // An empty log callback is passed here, so starting must cope with having none.
    IPPHTTPServer again(io, "127.0.0.1", port, "/ipp/print", "/nonexistent", std::make_shared<RecordingHandler>(), {});
    // On Linux this bind needs address reuse on the socket; without it the lingering connection
    // would make it fail with "address in use".
    EXPECT_NO_THROW(again.start());
    EXPECT_EQ(again.boundPort(), port);
}

TEST(IPPHTTPServerTest, StopEndsListeningButNotTheConnectionsAlreadyAccepted) {
    ServerHarness harness;
    harness.server->stop();  // before start: nothing happens
    harness.start();
    LoopbackClient open(harness.port);
    open.send(post(getPrinterAttributes));
    ASSERT_TRUE(open.readResponse());

    // Stopped on the server's thread, and twice, because a repeated stop must change nothing.
    harness.onServerThread([&] {
        harness.server->stop();
        harness.server->stop();
    });
    harness.onServerThread([&] { EXPECT_FALSE(harness.server->boundPort()); });
    EXPECT_THROW(LoopbackClient refused(harness.port), std::runtime_error);

    // Sent on the connection accepted before the stop, which has to go on serving requests.
    open.send(post(getPrinterAttributes));
    const std::optional<ClientResponse> response = open.readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
}

TEST(IPPHTTPServerTest, APeerThatConnectsAndLeavesIsNotLogged) {
    ServerHarness harness;
    harness.start();
    { LoopbackClient client(harness.port); }
    ASSERT_TRUE(roundTrip(harness.port));  // served after the silent one on the same strand
    // The one line is the start message; the peer that left added nothing.
    EXPECT_EQ(harness.log().size(), 1u);
}

TEST(IPPHTTPServerTest, ABadRequestLineIsAnsweredAndLoggedOnce) {
    ServerHarness harness;
    harness.start();
    LoopbackClient client(harness.port);
    // The request line has no HTTP version, which makes it malformed.
    client.send("POST /ipp/print\r\n\r\n");
    const std::optional<ClientResponse> response = client.readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 400);
    EXPECT_TRUE(response->hasHeaderLine("Connection: close"));
    EXPECT_TRUE(client.closedByPeer());
    // Awaited, since the client may see the answer before the line is logged. The list is compared
    // whole, so a second warning would fail.
    EXPECT_EQ(harness.awaitWarnings(1), std::vector<std::string>{"HTTP session error: malformed(\"bad request line\")"});
}

TEST(IPPHTTPServerTest, ASlowClientDoesNotHoldUpAnother) {
    ServerHarness harness;
    harness.start();
    LoopbackClient slow(harness.port);
    // Announces the full length but sends only 10 bytes of the body, so the server is left waiting
    // in the middle of a request.
    slow.send("POST /ipp/print HTTP/1.1\r\nContent-Type: application/ipp\r\nContent-Length: " +
              std::to_string(getPrinterAttributes.size()) + "\r\n\r\n" + getPrinterAttributes.substr(0, 10));
    const std::optional<ClientResponse> quick = roundTrip(harness.port);
    ASSERT_TRUE(quick);
    EXPECT_EQ(quick->status, 200);
    // The rest brings the body to exactly the announced length.
    slow.send(getPrinterAttributes.substr(10));
    const std::optional<ClientResponse> late = slow.readResponse();
    ASSERT_TRUE(late);
    EXPECT_EQ(late->status, 200);
}

// Like the shared request but with a chosen ID, which tells the calls apart in the handler and in
// the answers.
std::string getPrinterAttributesWithID(std::int32_t requestID) {
    return ippBytes(ippRequest(IPPOperation::getPrinterAttributes, requestID));
}

TEST(IPPHTTPServerTest, ASlowHandlerCallHoldsUpNoOtherConnection) {
    IPPServerOptions options;
    // The slow call outlasts them: waiting for the handler is neither idleness nor a slow peer.
    options.idleTimeout = 200ms;
    options.requestTimeout = 200ms;
    // That is 200,000 bytes in each window of 200 ms, far more than this small request brings.
    // Time spent in the handler would therefore break the rate if it were counted.
    options.minimumBodyRate = 1'000'000;
    options.bodyRateWindow = 200ms;
    ServerHarness harness(options);
    // Only the first request waits at the gate; the second passes straight through.
    harness.handler->duringHandle = [&](const IPPServerRequest& request) {
        if (request.message.requestID == 1) harness.handlerGate.pass();
    };
    harness.start();
    LoopbackClient slow(harness.port);
    slow.send(post(getPrinterAttributesWithID(1)));
    // Makes sure that the handler is really held before the second client is timed against it.
    ASSERT_TRUE(harness.handlerGate.awaitArrivals(1));

    LoopbackClient quick(harness.port);
    quick.send(post(getPrinterAttributesWithID(2)));
    const std::optional<ClientResponse> answered = quick.readResponse();
    ASSERT_TRUE(answered) << "the second connection waited for the first one's handler call";
    // The body is compared with the answer for ID 2, so an answer meant for the other connection
    // would be noticed.
    EXPECT_EQ(answered->body, ippBytes(RecordingHandler::answerTo(ippRequest(IPPOperation::getPrinterAttributes, 2))));

    // 600 ms, three times each of the limits set above, so any of them that kept running would
    // have cut the slow connection.
    std::this_thread::sleep_for(3 * options.idleTimeout);
    harness.handlerGate.open();
    const std::optional<ClientResponse> late = slow.readResponse();
    ASSERT_TRUE(late);
    EXPECT_EQ(late->status, 200);
    EXPECT_EQ(late->body, ippBytes(RecordingHandler::answerTo(ippRequest(IPPOperation::getPrinterAttributes, 1))));
    EXPECT_TRUE(harness.warnings().empty());
}

TEST(IPPHTTPServerTest, TheServerGoesOnlyAfterTheHandlerCallsInFlight) {
    ServerHarness harness;
    harness.handler->documentsAccepted = true;
    // Set before the start, so that the first call already finds the hook.
    harness.handler->duringHandle = [&](const IPPServerRequest&) { harness.handlerGate.pass(); };
    harness.start();
    LoopbackClient client(harness.port);
    client.send(post(ippBytes(ippRequest(IPPOperation::printJob)) + "document"));
    ASSERT_TRUE(harness.handlerGate.awaitArrivals(1));

    harness.stopThread();  // as the daemon at SIGTERM: its io_context no longer runs
    // `reset()` is expected to block until the handler returns, so the gate has to be opened from
    // another thread; this one could not reach the call.
    std::thread opener([&] {
        std::this_thread::sleep_for(100ms);
        harness.handlerGate.open();
    });
    // Must not return while the handler is still inside its call, which uses what the server set
    // up for it.
    harness.server.reset();
    opener.join();
    // Read with no further waiting, as the call has to be complete once the server is gone.
    const auto seen = harness.handler->seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].document, "document");
}

TEST(IPPHTTPServerTest, ConnectionsThatOutliveTheServerAreStillAnswered) {
    ServerHarness harness;
    harness.start();
    LoopbackClient client(harness.port);
    client.send(post(getPrinterAttributes));
    ASSERT_TRUE(client.readResponse());
    // Destroyed on its own thread while the context keeps running, so the open connection can
    // still make progress.
    harness.onServerThread([&] { harness.server.reset(); });

    client.send(post(getPrinterAttributes));
    const std::optional<ClientResponse> response = client.readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    // Both requests reached the same handler, the second after the server object was gone.
    EXPECT_EQ(harness.handler->seen().size(), 2u);
}

TEST(IPPHTTPServerTest, IdleConnectionsAreClosedQuietly) {
    IPPServerOptions options;
    options.idleTimeout = 200ms;
    ServerHarness harness(options);
    harness.start();

    LoopbackClient afterRequest(harness.port);
    afterRequest.send(post(getPrinterAttributes));
    ASSERT_TRUE(afterRequest.readResponse());
    // Covers the second kind of idleness: a peer that has not sent a byte, next to one that has
    // had its answer.
    LoopbackClient silent(harness.port);
    EXPECT_TRUE(afterRequest.closedByPeer());
    EXPECT_TRUE(silent.closedByPeer());
    EXPECT_TRUE(harness.warnings().empty());
}

// Bytes sent one at a time with `gap` between them until the server closes the connection;
// whether it did before they ran out.
bool cutWhileTrickling(LoopbackClient& client, std::string_view bytes, std::chrono::milliseconds gap) {
    // `closedByPeer(gap)` is also the pause between two bytes. A failed send counts as a cut too,
    // since the close may be noticed first while writing.
    for (const char byte : bytes) {
        if (!client.trySend(std::string(1, byte)) || client.closedByPeer(gap)) return true;
    }
    // All bytes went out and the connection is still open.
    return false;
}

TEST(IPPHTTPServerTest, TheHeadAndIPPPartMustArriveWithinOneDeadlineThatBytesDoNotMove) {
    IPPServerOptions options;
    // At one byte every 40 ms about eight bytes fit in this time. A deadline that each byte
    // renewed would not expire at all.
    options.requestTimeout = 300ms;
    ServerHarness harness(options);
    harness.start();
    const std::string request = post(getPrinterAttributes);
    // The position of the blank line plus its four bytes, so the head is whole and the rest is the
    // IPP part alone.
    const std::size_t headSize = request.find("\r\n\r\n") + 4;
    struct Case {
        const char* name;
        std::string atOnce;
        std::string trickled;  // a byte every 40 ms: 5 s and more for all of it
    };
    // The first case trickles from the first byte on. The second delivers the head at once, so the
    // deadline has to cover the IPP part as well.
    for (const Case& c : std::vector<Case>{{"head", "", request}, {"IPP part", request.substr(0, headSize), request.substr(headSize)}}) {
        SCOPED_TRACE(c.name);
        LoopbackClient slow(harness.port);
        slow.send(c.atOnce);
        EXPECT_TRUE(cutWhileTrickling(slow, c.trickled, 40ms)) << "every byte moved the deadline";
        EXPECT_TRUE(slow.unread().empty());  // closed without an answer
    }
    // One warning for each case; they are awaited because the client may see the close first.
    const std::vector<std::string> warnings = harness.awaitWarnings(2);
    ASSERT_EQ(warnings.size(), 2u);
    for (const std::string& warning : warnings) {
        EXPECT_TRUE(warning.starts_with("HTTP session error: request not received in time")) << warning;
    }
    // Neither request was complete, so the handler must not have been called.
    EXPECT_TRUE(harness.handler->seen().empty());
    // Cutting slow peers must leave the listener working.
    ASSERT_TRUE(roundTrip(harness.port));
}

TEST(IPPHTTPServerTest, ADocumentBelowTheMinimumRateIsCut) {
    IPPServerOptions options;
    options.minimumBodyRate = 20'000;  // 4,000 bytes in every window of 200 ms
    options.bodyRateWindow = 200ms;
    ServerHarness harness(options);
    harness.handler->documentsAccepted = true;
    // The handler is told to count the document without keeping it, which is why only
    // `documentSize` is checked below.
    harness.handler->keepsDocumentBytes = false;
    harness.start();
    const std::string message = ippBytes(ippRequest(IPPOperation::printJob));
    // The length covers the message and 40,000 bytes of document. Both clients use this head, but
    // only the first sends all of it.
    const std::string head = "POST /ipp/print HTTP/1.1\r\nContent-Type: application/ipp\r\nContent-Length: " +
                             std::to_string(message.size() + 40'000) + "\r\n\r\n";

    // 2,000 bytes every 50 ms: twice the rate, over five windows.
    LoopbackClient steady(harness.port);
    steady.send(head + message);
    // 20 pieces of 2,000 bytes make up the announced 40,000, with about 8,000 in each window where
    // 4,000 are needed.
    for (int i = 0; i < 20; ++i) {
        steady.send(std::string(2'000, 'd'));
        std::this_thread::sleep_for(50ms);
    }
    const std::optional<ClientResponse> served = steady.readResponse();
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    ASSERT_EQ(harness.handler->seen().size(), 1u);
    EXPECT_EQ(harness.handler->seen()[0].documentSize, 40'000u);

    // A byte every 20 ms.
    LoopbackClient slow(harness.port);
    slow.send(head + message);
    // About ten bytes arrive in a window that needs 4,000. Without a cut the loop would run for
    // some 800 seconds.
    EXPECT_TRUE(cutWhileTrickling(slow, std::string(40'000, 'd'), 20ms));
    const std::vector<std::string> warnings = harness.awaitWarnings(1);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("HTTP session error: body below the minimum rate")) << warnings[0];
    // The unfinished upload has to be removed as well. This may happen shortly after the close,
    // hence the polling.
    EXPECT_TRUE(ServerHarness::eventually([&] { return harness.uploads().empty(); }));
    // Still the steady client's call alone: the cut document is not recorded as one.
    EXPECT_EQ(harness.handler->seen().size(), 1u);
}

TEST(IPPHTTPServerTest, AtTheCapIdleConnectionsMakeRoomAndABusyUsersNextPeerIsRefused) {
    IPPServerOptions options;
    options.maxConnections = 3;
    // All peers are one user's, not root's.
    options.peerUid = [](const asio::ip::tcp::endpoint&, const asio::ip::tcp::endpoint&) { return uid_t{1000}; };
    ServerHarness harness(options);
    harness.start();
    // Connections served, and of them idle.
    const auto connections = [&] {
        std::pair<std::size_t, std::size_t> counts;
        // The counters are read on the server's thread and stored in a local of this one, so the
        // result relies on `onServerThread` returning after the callable has run.
        harness.onServerThread([&] { counts = {harness.server->connectionCount(), harness.server->idleConnectionCount()}; });
        return counts;
    };

    LoopbackClient afterRequest(harness.port);  // idle the longest
    afterRequest.send(post(getPrinterAttributes));
    ASSERT_TRUE(afterRequest.readResponse());
    LoopbackClient silent(harness.port);  // idle, no byte sent
    LoopbackClient midHead(harness.port);
    // Part of a head makes the connection busy, so it must not be picked when room is needed.
    midHead.send("POST /ipp/print HTTP/1.1\r\n");
    // Three served and two idle. Waiting for both numbers makes sure the server has accepted
    // everyone and has read the partial head before the fourth client comes.
    ASSERT_TRUE(ServerHarness::eventually([&] { return connections() == std::pair<std::size_t, std::size_t>(3, 2); }));

    // The fourth connection with a cap of three: the one idle for the longest time,
    // `afterRequest`, has to go.
    LoopbackClient newcomer(harness.port);
    newcomer.send(post(getPrinterAttributes));
    const std::optional<ClientResponse> served = newcomer.readResponse();
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    EXPECT_TRUE(afterRequest.closedByPeer());
    // One closed connection is enough, so the other idle one stays. The short wait gives a wrong
    // close time to show.
    EXPECT_FALSE(silent.closedByPeer(200ms));
    // The first line was sent above, so only what follows it is sent now to complete the same
    // request.
    midHead.send(post(getPrinterAttributes).substr(std::string_view("POST /ipp/print HTTP/1.1\r\n").size()));
    const std::optional<ClientResponse> finished = midHead.readResponse();
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->status, 200);

    // With every connection of the user in the middle of a request, its next peer is closed at
    // once rather than left waiting; a connection that ends makes room again.
    for (LoopbackClient* busy : {&silent, &midHead, &newcomer}) busy->send("POST /ipp/print HTTP/1.1\r\n");
    // The same three connections, none of them idle any more, so there is nothing left to close
    // for a newcomer.
    ASSERT_TRUE(ServerHarness::eventually([&] { return connections() == std::pair<std::size_t, std::size_t>(3, 0); }));
    LoopbackClient refused(harness.port);
    EXPECT_TRUE(refused.closedByPeer());
    silent.close();
    // The server must have noticed the close before the next connection, or that one would be
    // refused too.
    ASSERT_TRUE(ServerHarness::eventually([&] { return connections().first == 2; }));
    const std::optional<ClientResponse> response = roundTrip(harness.port);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    // One line for the connection closed and one for the peer refused, in that order; `silent`
    // leaving in the middle of a head adds none.
    EXPECT_EQ(harness.warnings(), (std::vector<std::string>{"IPP connection closed to make room for a new one",
                                                            "IPP connection refused: its user holds all the connections it may"}));
}

// Attributes of 10,000-byte texts after a Print-Job's operation group, without the
// end-of-attributes tag: an IPP part that stays unfinished until "\x03" follows.
std::string unfinishedPart(std::size_t atLeast) {
    std::string part = ippBytes(ippRequest(IPPOperation::printJob));
    // Drops the last byte of the message, its end-of-attributes tag, so that more attributes can
    // be appended to the same group.
    part.pop_back();
    const std::string value(10'000, 'v');
    while (part.size() < atLeast) {
        // The value tag, a two-byte name length of 1 and the name "x". The explicit size of 4 is
        // needed because the literal contains a zero byte, at which the string would otherwise
        // end.
        part += std::string("\x41\x00\x01x", 4);
        // The value length goes high byte first: 10,000 is 0x2710, giving 0x27 and then 0x10. Each
        // turn adds 10,006 bytes, so the loop passes `atLeast` by less than that.
        part += static_cast<char>(value.size() >> 8);
        part += static_cast<char>(value.size() & 0xFF);
        part += value;
    }
    return part;
}

TEST(IPPHTTPServerTest, UnfinishedIPPPartsShareABoundedBudgetAndGiveItBack) {
    IPPServerOptions options;
    // One part of 250,000 bytes fits in this budget, but two at the same time do not.
    options.sharedBufferBudget = 400'000;
    options.lingerTime = 200ms;
    ServerHarness harness(options);
    harness.start();
    // Asked on the server's thread, where the connections change the figure.
    const auto used = [&] {
        std::size_t bytes = 0;
        harness.onServerThread([&] { bytes = harness.server->sharedBufferBytesUsed(); });
        return bytes;
    };
    const std::string part = unfinishedPart(250'000);
    const std::string whole = post(part + "\x03");

    LoopbackClient holder(harness.port);
    // All but the end tag: the server has to keep the part in memory while it waits for the last
    // byte.
    holder.send(whole.substr(0, whole.size() - 1));
    // The second client must find the budget already in use, or both might be read side by side
    // for a while.
    ASSERT_TRUE(ServerHarness::eventually([&] { return used() > 200'000; }));

    LoopbackClient refused(harness.port);
    // Allowed to fail, because the server may answer and close before it has taken all the bytes.
    refused.trySend(whole.substr(0, whole.size() - 1));
    const std::optional<ClientResponse> busy = refused.readResponse();
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->status, 503);
    EXPECT_TRUE(busy->hasHeaderLine("Retry-After: 10"));
    EXPECT_TRUE(busy->hasHeaderLine("Connection: close"));
    EXPECT_EQ(harness.awaitWarnings(1), std::vector<std::string>{"HTTP session error: request buffer budget spent"});

    // An honest request fits in its own allowance.
    const std::optional<ClientResponse> honest = roundTrip(harness.port);
    ASSERT_TRUE(honest);
    EXPECT_EQ(honest->status, 200);

    // The missing tag completes the held request, which the refusal of the other one must not have
    // disturbed.
    holder.send("\x03");
    const std::optional<ClientResponse> finished = holder.readResponse();
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->status, 200);
    EXPECT_TRUE(ServerHarness::eventually([&] { return used() == 0; }));  // given back after the request
    // The same large request is accepted now, which shows that the budget can really be used
    // again.
    LoopbackClient next(harness.port);
    next.send(whole);
    const std::optional<ClientResponse> again = next.readResponse();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
}

TEST(IPPHTTPServerTest, RunningOutOfDescriptorsPausesAcceptingInsteadOfFailing) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' own checks open descriptors while the process has none left and then
    // report false errors.
    GTEST_SKIP() << "needs a build without sanitizers";
#endif
    ServerHarness harness;
    harness.start();
    LoopbackClient client(0);  // its descriptor exists before the limit

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup returns the lowest free number, so all numbers below it are in use.
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit tight = saved;
    // The limit is one above the highest number allowed. If 9 is the lowest free one, a limit of 9
    // permits 0 to 8, which are all taken. Only the soft limit changes, so it can be raised again.
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);  // no new descriptor fits
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // Succeeds although the server cannot accept, because the kernel completes the connection in
    // the listen backlog.
    client.connect(harness.port);
    client.send(post(getPrinterAttributes));
    // Stored rather than checked here, so that the old limit is restored before a failed check can
    // do anything that needs a descriptor.
    const bool answeredWhileOut = client.receivesWithin(400ms);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_FALSE(answeredWhileOut);
    // The connection that waited in the backlog is served once descriptors are available, without
    // the client trying again.
    const std::optional<ClientResponse> response = client.readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    // Running out of descriptors may be logged, but not as an error.
    for (const auto& [level, message] : harness.log()) EXPECT_NE(level, IPPServerLogLevel::error) << message;
    ASSERT_TRUE(roundTrip(harness.port));
}

TEST(IPPHTTPServerTest, ASecondStartReplacesTheListener) {
    ServerHarness harness;
    harness.start();
    // Started again on the server's thread, since the first listener is already in use there.
    harness.onServerThread([&] { harness.server->start(); });
    std::uint16_t port = 0;
    // The port is asked for again instead of using `harness.port`, so the test does not depend on
    // the new listener having the old number. A missing port becomes 0 and fails the next check.
    harness.onServerThread([&] { port = harness.server->boundPort().value_or(0); });
    ASSERT_NE(port, 0);
    const std::optional<ClientResponse> response = roundTrip(port);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
}

}  // namespace
}  // namespace pavlune
