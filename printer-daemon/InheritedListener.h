#pragma once

#include <cstdint>

#include "UniqueFd.h"

namespace pavlune {

// The IPP listening socket handed over by the service manager (systemd socket activation): the
// socket unit holds 127.0.0.1:<port> from boot and across restarts, so no other program can take
// the port while the daemon is not running.
//
// Returns the passed TCP socket that listens on `port`, or an empty descriptor when nothing was
// passed. The passing is taken out of the environment, so no child sees it; any other descriptor
// passed is closed, as nothing here would serve it. Throws SystemError when the passing cannot be
// read, or when descriptors were passed but none listens on that port.
UniqueFd takeInheritedListener(std::uint16_t port);

}  // namespace pavlune
