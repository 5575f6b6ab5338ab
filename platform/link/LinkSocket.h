#pragma once

#include <sys/types.h>

#include <cstddef>
#include <vector>

#include "UniqueFd.h"

// The few socket calls the link needs beyond plain reads and writes: the peer's credentials and
// descriptor passing with SCM_RIGHTS. Both ends use them; neither call ever waits.
namespace pavlune::LinkSocket {

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// SO_PEERCRED of a connected AF_UNIX socket: who connected (seen by the server) or who listened
// (seen by the client). Throws SystemError.
PeerCredentials peerCredentials(int socket);

// One sendmsg, without waiting and without SIGPIPE. When `descriptor` is not -1 it travels with
// these bytes. Returns the bytes sent, or -1 with errno set (EAGAIN when the socket is full).
ssize_t send(int socket, const void* data, std::size_t size, int descriptor = -1) noexcept;

// One recvmsg, without waiting. Descriptors that arrive are appended to `descriptors`, marked
// close-on-exec from the start. Returns the bytes read, 0 at the end of the stream, or -1 with
// errno set (EAGAIN when nothing is there).
ssize_t receive(int socket, void* data, std::size_t size, std::vector<UniqueFd>& descriptors);

// One recvmsg, without waiting, that takes no descriptors: the kernel closes any that came with
// the bytes before they ever enter this process. Returns as receive() does.
ssize_t receiveWithoutDescriptors(int socket, void* data, std::size_t size) noexcept;

// Marks a descriptor close-on-exec. Throws SystemError.
void setCloseOnExec(int fd);

}  // namespace pavlune::LinkSocket
