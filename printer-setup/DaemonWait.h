#pragma once

#include <cstdint>

namespace pavlune {

// Whether a TCP connection to 127.0.0.1 on `port` succeeds before `timeoutSeconds` have passed.
// The first attempt is made at once, then one every half second.
bool waitForDaemon(std::uint16_t port, double timeoutSeconds);

}  // namespace pavlune
