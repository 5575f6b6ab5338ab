#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "ClientSession.h"
#include "DiagnosticLog.h"
#include "JobStore.h"
#include "LinkServer.h"
#include "UserTurns.h"

namespace asio {
class io_context;
}

namespace pavlune {

// How much the link service takes on: the link's own limits, the size of a log collection, and
// the lines each user's connections, and all users' together, may add to the log in every
// interval (RateLimitedLog).
struct XPCServiceLimits {
    LinkServerLimits link;
    std::size_t maxEncodedLogBytes = ClientSession::defaultMaxEncodedLogBytes;
    std::chrono::steady_clock::duration peerLogInterval = std::chrono::seconds(10);
    std::size_t peerLogLines = 10;
    std::size_t peerLogTotalLines = 30;
};

// The daemon's side of the link to the applications: listens on the daemon's socket, gives each
// accepted connection a ClientSession bound to the peer's uid, and keeps a table of the open
// connections so that a newly spooled job can be announced to every connection of its owner.
//
// Any local user may connect; what a connection can reach is decided by its peer's uid alone.
// The io_context only moves the link's bytes; sessions (spool calls, the status provider) run on
// the link's own request threads, log collections on a thread of their own in turns per user, so
// that no other call waits behind one. The store and the log must outlive the io_context's
// threads: a session still being called when the service goes uses them.
class XPCService {
public:
    using StatusProvider = ClientSession::StatusProvider;
    using Limits = XPCServiceLimits;

    XPCService(std::filesystem::path socketPath, JobStore& store, DiagnosticLog& log,
               StatusProvider statusProvider, asio::io_context& io, Limits limits = {});
    // Stops listening, closes every connection and waits for the session calls running.
    ~XPCService();
    XPCService(const XPCService&) = delete;
    XPCService& operator=(const XPCService&) = delete;

    // Binds the socket (replacing a stale one) and starts accepting. Throws SystemError.
    void start();
    // Stops accepting, closes every connection and removes the socket. Safe from any thread.
    void stop();

    // Queues "jobsDidArrive" on every open connection of `uid` and returns without waiting for
    // any of them: a client that does not read cannot hold up the caller.
    void notifyJobArrived(std::uint32_t uid);

    // Connections accepted and not yet ended.
    std::size_t connectionCount() const;
    // Reply bytes queued for clients and not yet taken by their sockets.
    std::size_t queuedReplyBytes() const;

private:
    struct Table;

    std::shared_ptr<Table> table_;  // referred to weakly by the link's callbacks
    // Declared before the server: closed after the server's request threads, which hand it
    // collections, have been joined.
    UserTurns collectionLane_;
    LinkServer server_;
};

}  // namespace pavlune
