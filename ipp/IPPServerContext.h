#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "IPPRequestHandler.h"
#include "IPPServerLogLevel.h"
#include "IPPServerOptions.h"

namespace pavlune {

// What the IPP server shares with its connections. Each connection holds it, so it outlives the
// server object as long as a connection still runs. Only the server's strand touches it.
struct IPPServerContext {
    std::string resourcePath;
    std::filesystem::path incomingDirectory;
    std::shared_ptr<IPPRequestHandler> handler;
    IPPServerLog logCallback;
    IPPServerOptions options;
    std::size_t activeConnections = 0;

    // Reports through the log callback; logging never fails its caller.
    void log(IPPServerLogLevel level, const std::string& message) const noexcept {
        if (!logCallback) return;
        try {
            logCallback(level, message);
        } catch (...) {
        }
    }
};

}  // namespace pavlune
