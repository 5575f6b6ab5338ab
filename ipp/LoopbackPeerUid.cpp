#include "LoopbackPeerUid.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include <asio/io_context.hpp>

#include "UniqueFd.h"

namespace pavlune {

namespace {

struct Request {
    nlmsghdr header;
    inet_diag_req_v2 body;
};

bool sendRequest(int fd, const asio::ip::tcp::endpoint& local, const asio::ip::tcp::endpoint& remote) {
    Request request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // An exact look-up, not a dump: the kernel finds the one socket by its hash.
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.body.sdiag_family = AF_INET;
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0u;
    // The peer's socket: its source is the remote end of ours.
    inet_diag_sockid& id = request.body.id;
    id.idiag_sport = htons(remote.port());
    id.idiag_dport = htons(local.port());
    const auto source = remote.address().to_v4().to_bytes();
    const auto destination = local.address().to_v4().to_bytes();
    std::memcpy(&id.idiag_src[0], source.data(), source.size());
    std::memcpy(&id.idiag_dst[0], destination.data(), destination.size());
    id.idiag_if = 0;
    id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    for (;;) {
        const ssize_t sent =
            ::sendto(fd, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
        if (sent == static_cast<ssize_t>(sizeof request)) return true;
        if (sent < 0 && errno == EINTR) continue;
        return false;
    }
}

std::optional<uid_t> readAnswer(int fd, const asio::ip::tcp::endpoint& remote) {
    alignas(nlmsghdr) unsigned char buffer[8192];
    for (;;) {
        const ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
        if (received < 0 && errno == EINTR) continue;
        if (received <= 0) return std::nullopt;
        int length = static_cast<int>(received);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, length);
             message = NLMSG_NEXT(message, length)) {
            if (message->nlmsg_type == NLMSG_ERROR || message->nlmsg_type == NLMSG_DONE) return std::nullopt;
            if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                continue;
            const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
            // The kernel answers for the socket asked about; a stale answer would name another.
            if (diag->id.idiag_sport != htons(remote.port())) continue;
            // No inode: the socket has no file any more, its owner closed it (or it is a
            // TIME_WAIT or half-open stand-in), and the kernel reports uid 0 for it.
            if (diag->idiag_inode == 0) return std::nullopt;
            return static_cast<uid_t>(diag->idiag_uid);
        }
    }
}

}  // namespace

std::optional<uid_t> loopbackPeerUid(const asio::ip::tcp::endpoint& local, const asio::ip::tcp::endpoint& remote) {
    if (!local.address().is_v4() || !remote.address().is_v4()) return std::nullopt;
    const UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd) return std::nullopt;
    // The kernel answers at once; the bound keeps a wedged answer from holding the acceptor.
    const timeval timeout{.tv_sec = 0, .tv_usec = 200'000};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (!sendRequest(fd.get(), local, remote)) return std::nullopt;
    return readAnswer(fd.get(), remote);
}

bool tellsLoopbackPeers(const PeerUidLookup& lookup) {
    try {
        asio::io_context io;
        asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        asio::ip::tcp::socket client(io);
        client.connect(acceptor.local_endpoint());
        const asio::ip::tcp::socket accepted = acceptor.accept();
        const asio::ip::tcp::endpoint local = accepted.local_endpoint();
        const asio::ip::tcp::endpoint remote = accepted.remote_endpoint();
        return (lookup ? lookup(local, remote) : loopbackPeerUid(local, remote)).has_value();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace pavlune
