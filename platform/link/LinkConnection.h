#pragma once

#include <sys/types.h>

#include "PrinterDaemonXPC.h"

namespace pavlune {

// The daemon's handle on one accepted connection. As a PrinterAgentXPC it is the application at
// the other end: jobsDidArrive() queues the event {"event": "jobsDidArrive"} and returns at once,
// from any thread, so a client that does not read can never hold up the caller.
class LinkConnection : public PrinterAgentXPC {
public:
    // The peer's user id, read from SO_PEERCRED when the connection was accepted; never changes.
    virtual uid_t peerUid() const noexcept = 0;
    // False once the connection has ended; events queued after that are dropped.
    virtual bool isOpen() const noexcept = 0;
    // Ends the connection; safe from any thread.
    virtual void close() = 0;
};

}  // namespace pavlune
