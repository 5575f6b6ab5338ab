#include "PdfWorkerChannel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "Error.h"

namespace pavlune::PdfWorkerProtocol {

std::int64_t monotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

namespace {

// send() rather than write(): a peer that is gone gives EPIPE, never SIGPIPE.
void sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw SystemError(errno, "worker channel");
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// The kernel's bound on descriptors in one message (SCM_MAX_FD).
constexpr std::size_t descriptorsPerMessage = 253;

// One byte carrying up to descriptorsPerMessage descriptors.
void sendWithDescriptors(int fd, const char* byte, const int* descriptors, std::size_t count) {
    iovec data{const_cast<char*>(byte), 1};
    std::vector<char> control(CMSG_SPACE(sizeof(int) * count), '\0');
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * count);
    std::memcpy(CMSG_DATA(header), descriptors, sizeof(int) * count);
    for (;;) {
        const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n >= 0) return;
        if (errno != EINTR) throw SystemError(errno, "worker channel");
    }
}

}  // namespace

void writeFrame(int fd, std::string_view bytes, const std::vector<int>& descriptors) {
    if (bytes.size() > 0xFFFFFFFFu) throw std::length_error("worker frame too large");
    const auto n = static_cast<std::uint32_t>(bytes.size());
    std::string frame = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                         static_cast<char>(n)};
    frame.append(bytes);
    // Each batch of descriptors rides on one byte of the frame, in order.
    std::size_t sent = 0;
    for (std::size_t first = 0; first < descriptors.size(); first += descriptorsPerMessage) {
        if (sent == frame.size()) throw std::length_error("worker frame too short for its descriptors");
        const std::size_t count = std::min(descriptorsPerMessage, descriptors.size() - first);
        sendWithDescriptors(fd, frame.data() + sent, descriptors.data() + first, count);
        ++sent;
    }
    sendAll(fd, frame.data() + sent, frame.size() - sent);
}

namespace {

// One read; descriptors that come with the bytes are kept in `descriptors`.
ssize_t receive(int fd, char* out, std::size_t size, std::vector<UniqueFd>* descriptors) {
    if (descriptors == nullptr) return ::read(fd, out, size);
    iovec data{out, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * descriptorsPerMessage)];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    if (n < 0) return n;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int received = -1;
            std::memcpy(&received, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
            descriptors->emplace_back(received);
        }
    }
    if ((message.msg_flags & MSG_CTRUNC) != 0) throw std::runtime_error("worker channel lost descriptors");
    return n;
}

// Fills `out` completely; false when the stream ended before the first byte.
bool readExactly(int fd, char* out, std::size_t size, std::optional<std::int64_t> deadlineMs, bool mayEnd,
                 std::vector<UniqueFd>* descriptors) {
    std::size_t done = 0;
    while (done < size) {
        if (deadlineMs) {
            const std::int64_t left = *deadlineMs - monotonicMs();
            if (left <= 0) throw WorkerDeadline{};
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, 60000)));
            if (ready < 0) {
                if (errno == EINTR) continue;
                throw SystemError(errno, "worker channel");
            }
            if (ready == 0) continue;
        }
        const ssize_t n = receive(fd, out + done, size - done, descriptors);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw SystemError(errno, "worker channel");
        }
        if (n == 0) {
            if (done == 0 && mayEnd) return false;
            throw std::runtime_error("worker channel cut short");
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<std::string> readFrame(int fd, std::size_t limit, std::optional<std::int64_t> deadlineMs,
                                     std::vector<UniqueFd>* descriptors) {
    unsigned char head[4];
    if (!readExactly(fd, reinterpret_cast<char*>(head), 4, deadlineMs, true, descriptors)) return std::nullopt;
    const std::size_t n = (std::size_t{head[0]} << 24) | (std::size_t{head[1]} << 16) | (std::size_t{head[2]} << 8) |
                          std::size_t{head[3]};
    if (n > limit) throw std::runtime_error("worker frame too large");
    std::string bytes(n, '\0');
    readExactly(fd, bytes.data(), n, deadlineMs, false, descriptors);
    return bytes;
}

}  // namespace pavlune::PdfWorkerProtocol
