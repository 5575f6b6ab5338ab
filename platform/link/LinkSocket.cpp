/*
 * Wraps the kernel's socket and descriptor calls and keeps no state between them. The three
 * transfer functions make one non-blocking attempt, repeated only when a signal interrupts it, and
 * leave the result and errno to the caller, who waits for readiness and continues after a short
 * count. The credential and close-on-exec helpers throw instead.
 */
#include "LinkSocket.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "Error.h"

namespace pavlune::LinkSocket {

namespace {
// More than one descriptor per read never happens on a sound link; room for a few lets us close
// whatever a peer sends instead of leaving the kernel to truncate.
constexpr std::size_t maxDescriptorsPerRead = 16;
}  // namespace

PeerCredentials peerCredentials(int socket) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        throw SystemError(errno, "SO_PEERCRED");
    // The kernel writes back the size it filled in; any other size would leave some fields at
    // their initial zero, and uid zero is root.
    if (length != sizeof credentials) throw SystemError(EINVAL, "SO_PEERCRED");
    return {credentials.pid, credentials.uid, credentials.gid};
}

// A short count still means the descriptor has gone, so the caller must pass it only until the
// first successful send; after EAGAIN nothing has gone and it must be passed again.
ssize_t send(int socket, const void* data, std::size_t size, int descriptor) noexcept {
    iovec vector{const_cast<void*>(data), size};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;

    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int))];
    if (descriptor >= 0) {
        std::memset(control, 0, sizeof control);
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        // CMSG_LEN leaves out the trailing padding that CMSG_SPACE reserves: on 64-bit Linux, 20
        // bytes here in a 24-byte buffer.
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
    }
    ssize_t sent;
    do {
        sent = ::sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    return sent;
}

ssize_t receive(int socket, void* data, std::size_t size, std::vector<UniqueFd>& descriptors) {
    iovec vector{data, size};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(maxDescriptorsPerRead * sizeof(int))];
    message.msg_control = control;
    message.msg_controllen = sizeof control;

    ssize_t received;
    do {
        received = ::recvmsg(socket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (received < 0 && errno == EINTR);
    if (received < 0) return received;

    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        // The length includes the header, so that is taken off first: on 64-bit Linux, two
        // descriptors give (24 - 16) / 4 = 2.
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            descriptors.emplace_back(fd);
        }
    }
    return received;
}

ssize_t receiveWithoutDescriptors(int socket, void* data, std::size_t size) noexcept {
    iovec vector{data, size};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    // No room for control data: passed descriptors are dropped (MSG_CTRUNC) and closed by the kernel.
    ssize_t received;
    do {
        received = ::recvmsg(socket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (received < 0 && errno == EINTR);
    return received;
}

void setCloseOnExec(int fd) {
    // The current flags are read first so that setting this one keeps the others.
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) throw SystemError(errno, "FD_CLOEXEC");
}

}  // namespace pavlune::LinkSocket
