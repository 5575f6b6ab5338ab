#include "DescriptorLimit.h"

#include <sys/resource.h>

#include <cerrno>

#include "Error.h"

namespace pavlune {

std::uint64_t raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) throw SystemError(errno, "cannot read the descriptor limit");
    // Nothing to do when both are set alike, as the systemd unit sets them.
    if (limit.rlim_cur == limit.rlim_max) return limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) throw SystemError(errno, "cannot raise the descriptor limit");
    return limit.rlim_cur;
}

}  // namespace pavlune
