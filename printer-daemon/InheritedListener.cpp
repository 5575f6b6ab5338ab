#include "InheritedListener.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>

#include <systemd/sd-daemon.h>

#include "Error.h"

namespace pavlune {

UniqueFd takeInheritedListener(std::uint16_t port) {
    const int count = sd_listen_fds(1);
    if (count < 0) throw SystemError(-count, "descriptors passed by the service manager");
    UniqueFd listener;
    for (int fd = SD_LISTEN_FDS_START; fd < SD_LISTEN_FDS_START + count; ++fd) {
        UniqueFd passed(fd);
        if (!listener && sd_is_socket_inet(fd, AF_INET, SOCK_STREAM, 1, port) > 0) {
            // Passed without close-on-exec; nothing the daemon runs may inherit it.
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            listener = std::move(passed);
        }
    }
    if (count > 0 && !listener)
        throw SystemError(EADDRNOTAVAIL, "no socket passed by the service manager listens on port " + std::to_string(port));
    return listener;
}

}  // namespace pavlune
