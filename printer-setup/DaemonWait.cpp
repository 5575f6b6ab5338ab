/*
 * Polls a loopback TCP port until a connection succeeds or a steady-clock deadline passes. Each
 * probe uses a fresh socket and sends nothing, so success shows that something is listening, not
 * that it answers requests.
 */
#include "DaemonWait.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

#include "UniqueFd.h"

namespace pavlune {

namespace {

bool canConnect(std::uint16_t port) {
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

bool waitForDaemon(std::uint16_t port, double timeoutSeconds) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    // The deadline is checked only between probes: with 1.2 seconds and instant refusals, probes
    // run near 0, 0.5 and 1.0, and false comes back near 1.5. A zero or negative timeout makes no
    // probe.
    while (Clock::now() < deadline) {
        if (canConnect(port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return false;
}

}  // namespace pavlune
