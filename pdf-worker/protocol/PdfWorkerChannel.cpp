#include "PdfWorkerChannel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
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

}  // namespace

void writeFrame(int fd, std::string_view bytes) {
    if (bytes.size() > 0xFFFFFFFFu) throw std::length_error("worker frame too large");
    const auto n = static_cast<std::uint32_t>(bytes.size());
    const char head[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                          static_cast<char>(n)};
    sendAll(fd, head, 4);
    sendAll(fd, bytes.data(), bytes.size());
}

namespace {

// Fills `out` completely; false when the stream ended before the first byte.
bool readExactly(int fd, char* out, std::size_t size, std::optional<std::int64_t> deadlineMs, bool mayEnd) {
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
        const ssize_t n = ::read(fd, out + done, size - done);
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

std::optional<std::string> readFrame(int fd, std::size_t limit, std::optional<std::int64_t> deadlineMs) {
    unsigned char head[4];
    if (!readExactly(fd, reinterpret_cast<char*>(head), 4, deadlineMs, true)) return std::nullopt;
    const std::size_t n = (std::size_t{head[0]} << 24) | (std::size_t{head[1]} << 16) | (std::size_t{head[2]} << 8) |
                          std::size_t{head[3]};
    if (n > limit) throw std::runtime_error("worker frame too large");
    std::string bytes(n, '\0');
    readExactly(fd, bytes.data(), n, deadlineMs, false);
    return bytes;
}

}  // namespace pavlune::PdfWorkerProtocol
