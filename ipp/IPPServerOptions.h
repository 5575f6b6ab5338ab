#pragma once

#include <chrono>
#include <cstddef>

namespace pavlune {

// Bounds that keep local peers from exhausting the daemon, and the timing of the listener.
struct IPPServerOptions {
    // Connections served at once; further peers wait in the listen backlog until one ends.
    std::size_t maxConnections = 64;
    // A connection that neither sends nor takes a byte for this long is closed.
    std::chrono::steady_clock::duration idleTimeout = std::chrono::seconds(300);
    // Pause before accepting again after a transient accept failure (out of descriptors or memory).
    std::chrono::steady_clock::duration acceptRetryDelay = std::chrono::milliseconds(100);
    // After an error response that closes the connection, how long unread request bytes are
    // still read and dropped, so the peer receives the response instead of a reset.
    std::chrono::steady_clock::duration lingerTime = std::chrono::seconds(2);
    // Tests only: lets port 0 bind a port chosen by the system. The daemon never sets it.
    bool allowsEphemeralPort = false;
};

}  // namespace pavlune
