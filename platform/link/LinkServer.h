#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>

#include "LinkConnection.h"
#include "PrinterDaemonXPC.h"

namespace asio {
class io_context;
}

namespace pavlune {

// How much one LinkServer takes on.
struct LinkServerLimits {
    std::size_t maxConnections = 64;          // further peers are closed at once
    std::size_t maxQueuedFrames = 256;        // outgoing frames waiting for a slow reader
    std::size_t maxQueuedBytes = 64u * 1024u * 1024u;
    std::size_t maxUnansweredRequests = 16;   // reading pauses while this many replies are owed
};

// The daemon's end of the link: listens on an AF_UNIX stream socket, binds every accepted
// connection to its peer's SO_PEERCRED uid, and serves each with one session (a
// PrinterDaemonXPC) made for it. Runs on the given io_context, which may be run by any number of
// threads; each connection's work is serialised on its own strand.
class LinkServer {
public:
    using Limits = LinkServerLimits;

    // Makes the session of a new connection, or refuses it by returning null (the connection is
    // then closed before anything is read). Runs on the io_context. A session that keeps the
    // connection (to read its uid, or to tell it of jobs) holds it weakly: the connection keeps
    // its session alive. Whoever keeps connections lets go of them before the io_context is
    // destroyed, since they hold its sockets and timers.
    using SessionFactory = std::function<std::shared_ptr<PrinterDaemonXPC>(
        uid_t peerUid, const std::shared_ptr<LinkConnection>& connection)>;
    // Told once when a connection whose session was made ends, for whatever reason.
    using ClosedHandler = std::function<void(const std::shared_ptr<LinkConnection>& connection)>;

    LinkServer(asio::io_context& io, std::filesystem::path socketPath, SessionFactory factory,
               ClosedHandler closed = {}, Limits limits = {});
    // Stops the server; connections end as the io_context runs their closing.
    ~LinkServer();
    LinkServer(const LinkServer&) = delete;
    LinkServer& operator=(const LinkServer&) = delete;

    // Replaces a stale socket at the path, binds, makes the socket mode 0666 (who may use it is
    // decided by the peer's uid, not by the mode), listens and starts accepting. Throws
    // SystemError.
    void start();
    // Stops accepting, closes every connection and removes the socket file. Safe from any thread.
    void stop();

    std::size_t connectionCount() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace pavlune
