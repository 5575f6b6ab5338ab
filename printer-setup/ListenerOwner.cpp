#include "ListenerOwner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "UniqueFd.h"

namespace pavlune {

namespace {

// Addresses as the socket tables print them: each 32-bit word of the address in the machine's
// byte order as eight hexadecimal digits, then ":" and the port as four.
std::string tableEntry(const std::string& address, std::uint16_t port) {
    char text[8];
    std::snprintf(text, sizeof text, ":%04X", port);
    return address + text;
}

std::string word(std::uint32_t networkOrder) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", networkOrder);
    return text;
}

// The uid column of the table's line whose local and remote ends are the given ones.
std::optional<uid_t> findOwner(const std::filesystem::path& table, const std::string& local, const std::string& remote) {
    std::ifstream file(table);
    std::string line;
    std::getline(file, line);  // the column names
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string slot, localField, remoteField, state, queues, timer, retransmits;
        unsigned long uid = 0;
        if (!(fields >> slot >> localField >> remoteField >> state >> queues >> timer >> retransmits >> uid)) continue;
        if (localField == local && remoteField == remote) return static_cast<uid_t>(uid);
    }
    return std::nullopt;
}

}  // namespace

std::optional<uid_t> listenerOwner(std::uint16_t port, const std::filesystem::path& procNet) {
    const UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
    sockaddr_in ours{};
    socklen_t length = sizeof ours;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&ours), &length) != 0) return std::nullopt;

    // The server's end is listed while this connection stays open: 127.0.0.1:<port> towards our
    // address and port, or the same in IPv4-mapped form for a socket of both families.
    const std::uint16_t ourPort = ntohs(ours.sin_port);
    const std::string loopback = word(address.sin_addr.s_addr);
    const std::string client = word(ours.sin_addr.s_addr);
    if (auto owner = findOwner(procNet / "tcp", tableEntry(loopback, port), tableEntry(client, ourPort))) return owner;
    const std::string mapped = word(0) + word(0) + word(htonl(0x0000FFFF));
    return findOwner(procNet / "tcp6", tableEntry(mapped + loopback, port), tableEntry(mapped + client, ourPort));
}

}  // namespace pavlune
