#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <vector>

#include "LoopbackPeerUid.h"

namespace pavlune {

// Bounds that keep local peers from exhausting the daemon, and the timing of the listener. No
// peer can hold a connection by sending a byte now and then: every deadline is fixed when its
// phase begins, and bytes arriving do not move it.
struct IPPServerOptions {
    // Connections are counted per local user, the owner of the peer's socket. A user may hold
    // maxConnectionsPerUid; all users together maxConnections. When a new peer does not fit, the
    // user holding the most gives way (see IPPConnectionSlots); one user can never keep another
    // out. Peers whose user cannot be told (one that closed before it was accepted, say) share
    // one user's allowance of their own.
    std::size_t maxConnections = 4096;
    std::size_t maxConnectionsPerUid = 64;
    // Users always admitted, past every cap: root and the scheduler's account, which bring the
    // print jobs (the daemon adds the latter).
    std::vector<uid_t> alwaysAdmittedUids = {0};
    // Who owns the peer of an accepted connection, given its local and remote endpoints; none
    // when that cannot be told. Unset: the kernel's socket diagnostics (loopbackPeerUid). When it
    // cannot tell the owner of a loopback connection of the server's own at start, the log says
    // so once.
    PeerUidLookup peerUid;
    // The lines a peer can provoke (malformed requests, refusals, evictions, connections ended
    // for their pace): each local user's peers get peerLogLines of them in every peerLogInterval,
    // all users' peers together peerLogTotalLines, and one line counts the rest (RateLimitedLog).
    std::chrono::steady_clock::duration peerLogInterval = std::chrono::seconds(10);
    std::size_t peerLogLines = 10;
    std::size_t peerLogTotalLines = 30;
    // How long a connection may wait for the first byte of a request, after it was accepted or
    // between kept-alive requests; it is then closed quietly.
    std::chrono::steady_clock::duration idleTimeout = std::chrono::seconds(30);
    // From the first byte of a request head until its IPP message is whole: one deadline for the
    // head, the "100 Continue" and the IPP part.
    std::chrono::steady_clock::duration requestTimeout = std::chrono::seconds(30);
    // The rest of the body (the document, or a body read only to be dropped) must bring at least
    // minimumBodyRate bytes a second, counted over each window of bodyRateWindow.
    std::size_t minimumBodyRate = 1024;
    std::chrono::steady_clock::duration bodyRateWindow = std::chrono::seconds(30);
    // How long the peer may take to receive a response.
    std::chrono::steady_clock::duration sendTimeout = std::chrono::seconds(30);
    // Memory for requests in progress (receive buffers with heads, IPP parts being gathered):
    // each connection may hold connectionBufferAllowance bytes, far more than an honest request
    // needs; beyond that, all connections share sharedBufferBudget. A request that needs more
    // when the budget is spent is answered 503 and its connection closed.
    std::size_t connectionBufferAllowance = 16 * 1024;
    std::size_t sharedBufferBudget = 64 * 1024 * 1024;
    // Receive buffers given back between requests and kept for the next ones, in bytes: the
    // buffers of a document's receives are then taken from memory already in place.
    std::size_t keptReceiveBuffers = 4 * 1024 * 1024;
    // Pause before accepting again after a transient accept failure (out of descriptors or memory).
    std::chrono::steady_clock::duration acceptRetryDelay = std::chrono::milliseconds(100);
    // After an error response that closes the connection, how long unread request bytes are
    // still read and dropped, so the peer receives the response instead of a reset.
    std::chrono::steady_clock::duration lingerTime = std::chrono::seconds(2);
    // Tests only: lets port 0 bind a port chosen by the system. The daemon never sets it.
    bool allowsEphemeralPort = false;
};

}  // namespace pavlune
