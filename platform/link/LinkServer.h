#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "LinkConnection.h"
#include "LinkProtocol.h"
#include "PrinterDaemonXPC.h"

namespace asio {
class io_context;
}

namespace pavlune {

// How much one LinkServer takes on. Every local user may be hostile, so what one peer can make
// the daemon hold (slots, memory, descriptors, time) has a bound, and one user's share leaves
// room for the others.
struct LinkServerLimits {
    // Connections of all users together, and of one user. A peer past its own user's share is
    // closed at once. At the total, a new peer takes the place of the oldest connection of the
    // user holding the most, when that user holds more than the newcomer's would; otherwise it is
    // closed. One user filling their share leaves every other user's application served.
    std::size_t maxConnections = 1024;
    std::size_t maxConnectionsPerUid = 32;
    // Users admitted past both caps and never made to give way: root and the daemon's account.
    std::vector<uid_t> alwaysAdmittedUids = {0};
    // A request body longer than this closes the connection.
    std::uint32_t maxRequestBytes = LinkProtocol::maxRequestFrameBytes;
    // From the first byte of a request frame the daemon reads to its last; a byte at a time does
    // not extend it. An unfinished frame past it closes the connection. Idle connections, with
    // no frame begun, have no deadline: an application keeps its connection for its whole run.
    std::chrono::steady_clock::duration frameDeadline = std::chrono::seconds(10);
    // Outgoing frames of one connection waiting for its peer to read: at most one reply (the next
    // request is read only once the previous reply has gone to the socket) and the events queued
    // behind it. A queue past either bound closes the connection.
    std::size_t maxQueuedFrames = 256;
    std::size_t maxQueuedBytes = LinkProtocol::maxFrameBytes + 64u * 1024u;
    // Reply bytes queued on all connections together. A reply larger than smallReplyBytes that
    // would take the total past the budget is answered {"error": "daemon busy"} instead; small
    // replies (status, a short job list, a document) always go.
    std::size_t replyBudgetBytes = 64u * 1024u * 1024u;
    std::size_t smallReplyBytes = 64u * 1024u;
    // Threads that parse requests and run the sessions, so that no request ever runs on the
    // thread that moves the daemon's bytes.
    std::size_t requestThreads = 2;
};

// The daemon's end of the link: listens on an AF_UNIX stream socket, binds every accepted
// connection to its peer's SO_PEERCRED uid, and serves each with one session (a
// PrinterDaemonXPC) made for it. Sockets are served on the given io_context (by any number of
// threads; each connection's work is serialised on its own strand), which only moves bytes:
// requests are parsed and their sessions called on the server's own request threads. Each
// connection's requests are served one at a time, in order.
class LinkServer {
public:
    using Limits = LinkServerLimits;

    // Makes the session of a new connection, or refuses it by returning null (the connection is
    // then closed before anything is read). Runs on the io_context. A session that keeps the
    // connection (to read its uid, or to tell it of jobs) holds it weakly: the connection keeps
    // its session alive. Whoever keeps connections lets go of them before the io_context is
    // destroyed, since they hold its sockets and timers. Sessions are called on the request
    // threads, several at once for different connections.
    using SessionFactory = std::function<std::shared_ptr<PrinterDaemonXPC>(
        uid_t peerUid, const std::shared_ptr<LinkConnection>& connection)>;
    // Told once when a connection whose session was made ends, for whatever reason.
    using ClosedHandler = std::function<void(const std::shared_ptr<LinkConnection>& connection)>;
    // Runs work on the request threads later; false (and the work dropped) once the server is
    // being destroyed. Safe from any thread, and after the server is gone.
    using Runner = std::function<bool(std::function<void()> work)>;

    LinkServer(asio::io_context& io, std::filesystem::path socketPath, SessionFactory factory,
               ClosedHandler closed = {}, Limits limits = {});
    // Stops the server and waits for the session calls running on the request threads;
    // connections end as the io_context runs their closing.
    ~LinkServer();
    LinkServer(const LinkServer&) = delete;
    LinkServer& operator=(const LinkServer&) = delete;

    // Replaces a stale socket at the path, binds, makes the socket mode 0666 (who may use it is
    // decided by the peer's uid, not by the mode), listens and starts accepting. Throws
    // SystemError.
    void start();
    // Stops accepting, closes every connection and removes the socket file. Safe from any thread.
    void stop();

    // Work for the request threads, for sessions that finish a reply later.
    Runner runner() const;

    std::size_t connectionCount() const;
    // Reply bytes queued on all connections and not yet taken by their sockets.
    std::size_t queuedReplyBytes() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace pavlune
