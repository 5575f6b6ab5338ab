#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "DaemonStatus.h"
#include "IPPServerLogLevel.h"

namespace pavlune {

// Whether the IPP listener is up, and its last failure, as the link's status call reports them.
// The IPP server's own reports keep it current; the start-up records a listener that could not be
// started. Read and written from any thread; the lock guards only these two fields and nothing else
// is called while it is held.
class DaemonState {
public:
    struct Listener {
        bool listening = false;
        std::optional<std::string> lastError;
        friend bool operator==(const Listener&, const Listener&) = default;
    };

    // Both fields, read together.
    Listener listener() const;

    // One report of the IPP server: an error means the listener is down and becomes the last
    // error; an info that contains "listening" means it is up (the last error stays); anything
    // else changes nothing.
    void apply(IPPServerLogLevel level, const std::string& message);

    // The listener could not be started.
    void recordStartFailure(std::string error);

    // What the status call answers: this version, the listener's state and the configured port.
    DaemonStatus status(std::uint16_t configuredPort) const;

private:
    mutable std::mutex lock_;
    bool listening_ = false;
    std::optional<std::string> lastError_;
};

}  // namespace pavlune
