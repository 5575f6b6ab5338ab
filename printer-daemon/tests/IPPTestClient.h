#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Base64.h"
#include "IPPDecoder.h"
#include "IPPEncoder.h"
#include "IPPMessage.h"
#include "IPPOperation.h"
#include "UniqueFd.h"

namespace pavlune::testkit {

// The names of a group's attributes, in their order.
inline std::vector<std::string> attributeNames(const IPPAttributeGroup& group) {
    std::vector<std::string> result;
    for (const auto& attribute : group.attributes) result.push_back(attribute.name);
    return result;
}

// A blocking IPP-over-HTTP client on one keep-alive connection to 127.0.0.1, as the scheduler's
// backend talks to the printer. For tests and the benchmark only.
class IPPTestClient {
public:
    struct Credentials {
        std::string user;
        std::string password;
    };
    struct Reply {
        int httpStatus = 0;
        std::optional<IPPMessage> message;  // when the answer was 200
    };

    explicit IPPTestClient(std::uint16_t port) : port_(port) { connect(); }

    // Sends one request with the document after the IPP message and reads the answer. Throws
    // std::runtime_error when the connection fails.
    Reply send(const IPPMessage& request, std::string_view document = {},
               const std::optional<Credentials>& credentials = std::nullopt) {
        const std::vector<std::uint8_t> ipp = IPPEncoder::encode(request);
        std::string head = "POST /ipp/print HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/ipp\r\n";
        head += "Content-Length: " + std::to_string(ipp.size() + document.size()) + "\r\n";
        if (credentials) {
            head += "Authorization: Basic " + Base64::encode(credentials->user + ":" + credentials->password) + "\r\n";
        }
        head += "\r\n";
        head.append(ipp.begin(), ipp.end());
        // The document as it is, not copied behind the head: a client's own copying would be
        // counted in the benchmarks' round trips.
        writeAll(head);
        writeAll(document);
        return readReply();
    }

    // A Print-Job with the document's format PDF, from `user`.
    static IPPMessage printJob(std::uint16_t port, std::int32_t requestID, const std::string& user,
                               const std::string& jobName) {
        return IPPMessage{.versionMajor = 2,
                          .versionMinor = 0,
                          .code = rawValue(IPPOperation::printJob),
                          .requestID = requestID,
                          .groups = {IPPAttributeGroup{
                              .tag = IPPGroupTag::operation,
                              .attributes = {IPPAttribute::charset("attributes-charset", "utf-8"),
                                             IPPAttribute::language("attributes-natural-language", "en"),
                                             IPPAttribute::uri("printer-uri", "ipp://localhost:" + std::to_string(port) +
                                                                                  "/ipp/print"),
                                             IPPAttribute::nameWithoutLanguage("requesting-user-name", user),
                                             IPPAttribute::nameWithoutLanguage("job-name", jobName),
                                             IPPAttribute::mimeType("document-format", "application/pdf")}}}};
    }

private:
    void connect() {
        socket_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (!socket_ || ::connect(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("cannot connect to port " + std::to_string(port_));
        }
        const int on = 1;
        ::setsockopt(socket_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }

    void writeAll(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error("send failed");
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // Reads more bytes into buffer_; throws when the peer has closed.
    void fill() {
        char chunk[16384];
        for (;;) {
            const ssize_t n = ::recv(socket_.get(), chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error("connection closed");
            buffer_.append(chunk, static_cast<std::size_t>(n));
            return;
        }
    }

    Reply readReply() {
        for (;;) {
            std::size_t end;
            while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) fill();
            std::string head = buffer_.substr(0, end);
            buffer_.erase(0, end + 4);
            const int status = std::stoi(head.substr(head.find(' ') + 1, 3));
            if (status == 100) continue;  // the interim answer to "Expect: 100-continue"
            std::size_t length = 0;
            for (std::size_t at = 0; at < head.size();) {
                std::size_t lineEnd = head.find("\r\n", at);
                if (lineEnd == std::string::npos) lineEnd = head.size();
                const std::string line = head.substr(at, lineEnd - at);
                constexpr std::string_view name = "content-length:";
                std::string lower;
                for (const char c : line.substr(0, name.size())) lower += static_cast<char>(std::tolower(c));
                if (lower == name) length = std::stoul(line.substr(name.size()));
                at = lineEnd + 2;
            }
            while (buffer_.size() < length) fill();
            const std::string body = buffer_.substr(0, length);
            buffer_.erase(0, length);
            Reply reply{.httpStatus = status, .message = std::nullopt};
            if (status == 200) {
                reply.message = IPPDecoder::decode(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size())).message;
            }
            return reply;
        }
    }

    std::uint16_t port_;
    UniqueFd socket_;
    std::string buffer_;
};

// A TCP port on 127.0.0.1 that was free a moment ago (the system's choice for port 0).
inline std::uint16_t freeLoopbackPort() {
    const UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot find a free port");
    }
    return ntohs(address.sin_port);
}

}  // namespace pavlune::testkit
