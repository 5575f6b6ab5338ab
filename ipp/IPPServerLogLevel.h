#pragma once

#include <functional>
#include <string>

namespace pavlune {

// The level of a message the IPP server reports about itself.
enum class IPPServerLogLevel { info, warning, error };

// Where the IPP server reports its state. It is called from the thread that runs the server's
// io_context, and from start() on the caller's thread; it must not throw (a throw is swallowed).
using IPPServerLog = std::function<void(IPPServerLogLevel level, const std::string& message)>;

}  // namespace pavlune
