#pragma once

#include <sys/types.h>

#include <optional>

#include <asio/ip/tcp.hpp>

namespace pavlune {

// The owner of the other end of a TCP connection on this machine, read from the kernel's socket
// diagnostics (NETLINK_SOCK_DIAG, one exact inet_diag look-up of the peer's socket by its four
// addresses): the peer of a loopback connection is a socket of a local user. `local` is the
// accepted socket's own endpoint, `remote` its peer's. None when the kernel does not answer (no
// netlink in the sandbox, the peer gone already) or for any address but IPv4.
std::optional<uid_t> loopbackPeerUid(const asio::ip::tcp::endpoint& local, const asio::ip::tcp::endpoint& remote);

}  // namespace pavlune
