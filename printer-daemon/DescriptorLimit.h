#pragma once

#include <cstdint>

namespace pavlune {

// Raises the process's soft limit on open descriptors to its hard limit. Every IPP connection,
// every upload being written and every link connection takes one, and the usual soft limit of
// 1,024 is far below the connections the IPP server serves at once; out of descriptors, new
// connections could not be accepted at all. Returns the soft limit now in force. Throws
// SystemError when the limits cannot be read or the soft limit cannot be raised.
std::uint64_t raiseDescriptorLimit();

}  // namespace pavlune
