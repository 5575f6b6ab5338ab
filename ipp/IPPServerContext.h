#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include <asio/thread_pool.hpp>

#include "IPPConnectionSlots.h"
#include "IPPRequestHandler.h"
#include "IPPServerLogLevel.h"
#include "IPPServerOptions.h"
#include "RateLimitedLog.h"
#include "ReceiveBufferPool.h"
#include "RequestBufferBudget.h"

namespace pavlune {

// What the IPP server shares with its connections. Each connection holds it, so it outlives the
// server object as long as a connection still runs. Only the server's strand touches it (and the
// server's destructor, which runs on the io_context's thread or while it is not running).
struct IPPServerContext {
    std::string resourcePath;
    std::filesystem::path incomingDirectory;
    std::shared_ptr<IPPRequestHandler> handler;
    IPPServerLog logCallback;
    IPPServerOptions options;
    std::shared_ptr<IPPConnectionSlots> slots;
    std::shared_ptr<RequestBufferBudget> buffers;
    std::shared_ptr<ReceiveBufferPool> receiveBuffers;
    // Warnings a peer can provoke at will, limited per user.
    std::shared_ptr<RateLimitedLog> peerLines = nullptr;
    // A graceful stop (IPPHTTPServer::drain) is under way: each connection ends after the request
    // in hand, and those waiting idle for one end at once.
    bool draining = false;
    // The threads that run handle() and decode large IPP parts, so that neither holds up other
    // connections. The server joins and drops them when it goes; connections that outlive it
    // do that work on the strand.
    std::unique_ptr<asio::thread_pool> handlerPool;

    // Reports through the log callback; logging never fails its caller.
    void log(IPPServerLogLevel level, const std::string& message) const noexcept {
        if (!logCallback) return;
        try {
            logCallback(level, message);
        } catch (...) {
        }
    }
    // A warning a peer of `peer`'s user provoked: within that user's lines for the interval.
    void logFromPeer(IPPConnectionSlots::Key peer, const std::string& message) const noexcept {
        try {
            if (peerLines) peerLines->note(peer, message);
        } catch (...) {
        }
    }
};

}  // namespace pavlune
