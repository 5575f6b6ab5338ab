#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>

#include <asio/ip/tcp.hpp>

namespace pavlune {

// Who owns the peer of an accepted TCP connection, given the accepted socket's own endpoint and
// its peer's; none when that cannot be told.
using PeerUidLookup = std::function<std::optional<uid_t>(const asio::ip::tcp::endpoint& local,
                                                         const asio::ip::tcp::endpoint& remote)>;

// The owner of the other end of a TCP connection on this machine, read from the kernel's socket
// diagnostics (NETLINK_SOCK_DIAG, one exact inet_diag look-up of the peer's socket by its four
// addresses): the peer of a loopback connection is a socket of a local user. `local` is the
// accepted socket's own endpoint, `remote` its peer's. None when the kernel does not answer (no
// netlink in the sandbox, the peer gone already), for any address but IPv4, and for a peer socket
// that no process holds any more: one closed before it was accepted lingers in the kernel
// (FIN_WAIT2, TIME_WAIT) with uid 0, which is not its owner.
std::optional<uid_t> loopbackPeerUid(const asio::ip::tcp::endpoint& local, const asio::ip::tcp::endpoint& remote);

// Whether `lookup` (unset: loopbackPeerUid) tells who owns the peer of a loopback connection this
// process makes to itself; false where the kernel's socket diagnostics do not answer (no netlink
// for the process, their modules neither loaded nor loadable).
bool tellsLoopbackPeers(const PeerUidLookup& lookup = {});

}  // namespace pavlune
