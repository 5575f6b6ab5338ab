#pragma once

// The daemon the benchmarks measure: a whole PrinterDaemon in a folder of the caller's, with the
// benchmarks' credentials on a free loopback port, serving on a thread of its own.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "IPPTestClient.h"
#include "PrinterDaemon.h"
#include "UniqueFd.h"

namespace pavlune::bench {

// A TCP connection to 127.0.0.1:`port`; empty when it cannot be made.
inline UniqueFd connectLoopback(std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
    return fd;
}

// A connection to the link socket at `path` (flags: SOCK_NONBLOCK, say); -1 when it cannot be made.
inline int connectLink(const std::string& path, int flags = 0) {
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (s >= 0) ::close(s);
        return -1;
    }
    return s;
}

inline const testkit::IPPTestClient::Credentials credentials{"pavlune", "bench-secret"};

// Writes the daemon's configuration into `root` with a free loopback port; returns the port.
inline std::uint16_t writeConfiguration(const std::filesystem::path& root,
                                        std::string printerUUID = "5b0e2c9d-7f14-4a63-8e21-3c4d5e6f7a8b") {
    const std::uint16_t port = testkit::freeLoopbackPort();
    DaemonConfiguration{.authUser = credentials.user,
                        .authSecret = credentials.password,
                        .port = port,
                        .printerUUID = std::move(printerUUID)}
        .save(root / "printerd.json");
    return port;
}

// A PrinterDaemon that runs on its own thread from start() to stop().
class ServingDaemon {
public:
    explicit ServingDaemon(DaemonFolders folders) : daemon_(std::move(folders)) {}
    ServingDaemon(const ServingDaemon&) = delete;
    ServingDaemon& operator=(const ServingDaemon&) = delete;
    ~ServingDaemon() { stop(); }

    // False, with a line on stderr, when the daemon did not start listening.
    bool start() {
        if (daemon_.start() != 0 || !daemon_.status().listening) {
            std::fprintf(stderr, "the daemon did not start\n");
            return false;
        }
        serving_ = std::thread([this] { daemon_.run(); });
        return true;
    }

    PrinterDaemon& daemon() { return daemon_; }

    void stop() {
        if (!serving_.joinable()) return;
        daemon_.terminate();
        serving_.join();
    }

private:
    PrinterDaemon daemon_;
    std::thread serving_;
};

}  // namespace pavlune::bench
