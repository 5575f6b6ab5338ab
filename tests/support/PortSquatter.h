#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>

// Other local users going after the daemon's port, each a child process of another account (the
// test runs as root). The children use system calls only, as a child of a threaded process must.

namespace portsquatter_detail {

// Drops to `uid` (group the same number) for good; false when it cannot.
inline bool becomeUser(uid_t uid) {
    return ::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0;
}

inline int loopbackSocket(std::uint16_t port, bool reuse) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    if (reuse) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline void writeAll(int fd, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n <= 0) return;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

inline bool readExactly(int fd, void* data, std::size_t size) {
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, bytes, size);
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace portsquatter_detail

// Holds 127.0.0.1:<port> as `uid` and keeps every byte its peers send, as a squatter harvesting
// credentials would.
class PortSquatter {
public:
    // `port` 0: one the system chooses. Throws when the port cannot be taken.
    explicit PortSquatter(uid_t uid, std::uint16_t port = 0) {
        using namespace portsquatter_detail;
        int ready[2];
        int data[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(data, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(data[0]);
            const int listener = becomeUser(uid) ? loopbackSocket(port, true) : -1;
            std::uint16_t taken = 0;
            if (listener >= 0) {
                sockaddr_in address{};
                socklen_t length = sizeof address;
                ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
                taken = ntohs(address.sin_port);
            }
            writeAll(ready[1], &taken, sizeof taken);
            ::close(ready[1]);
            if (listener < 0) ::_exit(1);
            for (;;) {
                const int peer = ::accept(listener, nullptr, nullptr);
                if (peer < 0) continue;
                const timeval wait{1, 0};
                ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
                char buffer[4096];
                ssize_t n;
                while ((n = ::read(peer, buffer, sizeof buffer)) > 0) writeAll(data[1], buffer, static_cast<std::size_t>(n));
                ::close(peer);
            }
        }
        ::close(ready[1]);
        ::close(data[1]);
        data_ = data[0];
        const bool reported = readExactly(ready[0], &port_, sizeof port_);
        ::close(ready[0]);
        if (!reported || port_ == 0) {
            leave();
            ::close(data_);
            throw std::runtime_error("the squatter could not take the port");
        }
    }
    ~PortSquatter() {
        leave();
        ::close(data_);
    }
    PortSquatter(const PortSquatter&) = delete;
    PortSquatter& operator=(const PortSquatter&) = delete;

    std::uint16_t port() const { return port_; }

    // Ends the process, and with it the listener.
    void leave() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // What its peers sent, once it has left.
    std::string received() {
        leave();
        std::string bytes;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(data_, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(n));
        return bytes;
    }

private:
    pid_t pid_ = -1;
    int data_ = -1;
    std::uint16_t port_ = 0;
};

// Tries to take 127.0.0.1:<port> as `uid` over and over (with address reuse, as an attacker
// would), counting its tries and the times it got the port, until stopped.
class PortGrabber {
public:
    struct Tally {
        long attempts = 0;
        long successes = 0;
    };

    PortGrabber(uid_t uid, std::uint16_t port) {
        using namespace portsquatter_detail;
        int stop[2];
        int result[2];
        if (::pipe2(stop, O_CLOEXEC) != 0 || ::pipe2(result, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            ::close(stop[1]);
            ::close(result[0]);
            Tally tally;
            if (!becomeUser(uid)) tally.attempts = -1;
            while (tally.attempts >= 0) {
                pollfd stopped{stop[0], POLLIN, 0};
                if (::poll(&stopped, 1, 0) != 0) break;  // the test closed its end
                ++tally.attempts;
                const int fd = loopbackSocket(port, true);
                if (fd >= 0) {
                    ++tally.successes;
                    ::close(fd);
                }
                ::usleep(200);
            }
            writeAll(result[1], &tally, sizeof tally);
            ::_exit(0);
        }
        ::close(stop[0]);
        ::close(result[1]);
        stop_ = stop[1];
        result_ = result[0];
    }
    ~PortGrabber() {
        if (pid_ > 0) finish();
    }
    PortGrabber(const PortGrabber&) = delete;
    PortGrabber& operator=(const PortGrabber&) = delete;

    // Stops it and tells how it went; attempts is -1 when it could not become the user.
    Tally finish() {
        Tally tally;
        ::close(stop_);
        portsquatter_detail::readExactly(result_, &tally, sizeof tally);
        ::close(result_);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return tally;
    }

private:
    pid_t pid_ = -1;
    int stop_ = -1;
    int result_ = -1;
};
