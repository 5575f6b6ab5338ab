#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>

#include "IPPEncoder.h"
#include "IPPHTTPServer.h"
#include "IPPMessage.h"
#include "IPPOperation.h"
#include "IPPRequestHandler.h"
#include "IPPServerRequest.h"
#include "TestFolder.h"
#include "UniqueFd.h"

namespace pavlune::testkit {

using namespace std::chrono_literals;

// A handler whose answers the test sets, recording every request with what its document held.
class RecordingHandler : public IPPRequestHandler {
public:
    struct Seen {
        IPPServerRequest request;
        std::string document;                     // the upload's bytes at the time of handle()
        std::uintmax_t documentSize = 0;
        std::optional<unsigned> documentMode;     // its permission bits
    };

    bool authenticationRequired = false;
    bool documentsAccepted = false;
    bool keepsDocumentBytes = true;  // off: only the size is recorded
    std::string acceptedUser = "pavlune";
    std::string acceptedPassword = "secret";
    // Runs inside handle(), for example to move the upload away.
    std::function<void(const IPPServerRequest&)> duringHandle;
    // What answerAtOnce() gives (none when unset).
    std::function<std::optional<std::vector<std::uint8_t>>(const IPPServerRequest&)> atOnce;

    bool requiresAuthentication(std::uint16_t) override { return authenticationRequired; }
    bool authenticate(const std::string& user, const std::string& password) override {
        return user == acceptedUser && password == acceptedPassword;
    }
    bool acceptsDocument(std::uint16_t) override { return documentsAccepted; }

    IPPMessage handle(const IPPServerRequest& request) override {
        Seen seen{request, {}, 0, std::nullopt};
        if (request.documentURL) {
            if (keepsDocumentBytes) seen.document = readAll(*request.documentURL);
            struct stat status {};
            if (::stat(request.documentURL->c_str(), &status) == 0) {
                seen.documentMode = status.st_mode & 07777;
                seen.documentSize = static_cast<std::uintmax_t>(status.st_size);
            }
        }
        if (duringHandle) duringHandle(request);
        {
            const std::lock_guard lock(mutex_);
            seen_.push_back(std::move(seen));
        }
        return answerTo(request.message);
    }

    // The answer handle() gives: successful-ok echoing the request id, with one attribute.
    static IPPMessage answerTo(const IPPMessage& request) {
        return IPPMessage{.versionMajor = 2,
                          .versionMinor = 0,
                          .code = 0x0000,
                          .requestID = request.requestID,
                          .groups = {IPPAttributeGroup{.tag = IPPGroupTag::operation,
                                                       .attributes = {IPPAttribute::charset("attributes-charset", "utf-8")}}}};
    }

    std::optional<std::vector<std::uint8_t>> answerAtOnce(const IPPServerRequest& request) override {
        return atOnce ? atOnce(request) : std::nullopt;
    }

    void answerUndelivered(const IPPServerRequest& request, const IPPMessage& response) override {
        const std::lock_guard lock(mutex_);
        undelivered_.emplace_back(request.message.requestID, response.requestID);
        undeliveredChanged_.notify_all();
    }

    std::vector<Seen> seen() const {
        const std::lock_guard lock(mutex_);
        return seen_;
    }

    // The request ids of the requests, and of the answers, the server could not deliver.
    std::vector<std::pair<std::int32_t, std::int32_t>> undelivered() const {
        const std::lock_guard lock(mutex_);
        return undelivered_;
    }
    // Waits until `count` answers were undelivered, or a generous while; returns them.
    std::vector<std::pair<std::int32_t, std::int32_t>> awaitUndelivered(std::size_t count) {
        std::unique_lock lock(mutex_);
        undeliveredChanged_.wait_for(lock, std::chrono::seconds(10), [&] { return undelivered_.size() >= count; });
        return undelivered_;
    }

private:
    static std::string readAll(const std::filesystem::path& path) {
        std::string bytes;
        if (FILE* file = std::fopen(path.c_str(), "rb")) {
            char buffer[65536];
            std::size_t count = 0;
            while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, count);
            std::fclose(file);
        }
        return bytes;
    }

    mutable std::mutex mutex_;
    std::condition_variable undeliveredChanged_;
    std::vector<Seen> seen_;
    std::vector<std::pair<std::int32_t, std::int32_t>> undelivered_;
};

// Where a handler call can be held until the test lets it go on.
class HandlerGate {
public:
    // Counts the caller as arrived, then waits until the gate is open.
    void pass() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    void open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Waits until `count` callers arrived; false after a generous while.
    bool awaitArrivals(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return arrived_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t arrived_ = 0;
    bool open_ = false;
};

// The server on a port chosen by the system, its io_context run by a thread of its own, the
// incoming folder inside a temporary folder, and every log line kept.
class ServerHarness {
public:
    // `incomingFolder` is relative to the temporary folder.
    explicit ServerHarness(IPPServerOptions options = {}, const std::filesystem::path& incomingFolder = ".incoming")
        : handler(std::make_shared<RecordingHandler>()) {
        options.allowsEphemeralPort = true;
        incoming = folder.path() / incomingFolder;
        server = std::make_unique<IPPHTTPServer>(
            io, "127.0.0.1", 0, "/ipp/print", incoming, handler,
            [this](IPPServerLogLevel level, const std::string& message) {
                const std::lock_guard lock(logMutex_);
                log_.emplace_back(level, message);
                logChanged_.notify_all();
            },
            options);
    }
    // Opens the gate first: the server waits for the handler calls in flight when it goes.
    ~ServerHarness() {
        handlerGate.open();
        stopThread();
    }

    // start() before the io_context runs, as the daemon does.
    void start() {
        server->start();
        port = *server->boundPort();
        runner_ = std::thread([this] { io.run(); });  // kept running by work_ until stopThread()
    }

    // Runs f on the io_context's thread and waits for it.
    void onServerThread(std::function<void()> f) {
        std::promise<void> done;
        asio::post(io, [&] {
            f();
            done.set_value();
        });
        done.get_future().wait();
    }

    void stopThread() {
        if (!runner_.joinable()) return;
        onServerThread([this] {
            if (server) server->stop();
        });
        work_.reset();
        io.stop();
        runner_.join();
    }

    // The thread that runs the server, for measuring its CPU time.
    std::thread::native_handle_type serverThread() { return runner_.native_handle(); }

    std::vector<std::pair<IPPServerLogLevel, std::string>> log() const {
        const std::lock_guard lock(logMutex_);
        return log_;
    }
    std::vector<std::string> warnings() const {
        std::vector<std::string> texts;
        for (const auto& [level, message] : log()) {
            if (level == IPPServerLogLevel::warning) texts.push_back(message);
        }
        return texts;
    }
    // Waits until `count` warnings were logged (or a few seconds passed) and returns them.
    std::vector<std::string> awaitWarnings(std::size_t count) {
        std::unique_lock lock(logMutex_);
        logChanged_.wait_for(lock, 10s, [&] {
            std::size_t n = 0;
            for (const auto& entry : log_) n += entry.first == IPPServerLogLevel::warning;
            return n >= count;
        });
        lock.unlock();
        return warnings();
    }

    std::vector<std::filesystem::path> uploads() const {
        std::vector<std::filesystem::path> files;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(incoming, error)) files.push_back(entry.path());
        return files;
    }

    // Polls until the condition holds; false after a generous while.
    static bool eventually(const std::function<bool()>& condition) {
        for (int i = 0; i < 1000; ++i) {
            if (condition()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return condition();
    }

    HandlerGate handlerGate;  // outlives the server, whose handler threads may wait at it
    TestFolder folder;
    std::filesystem::path incoming;
    std::shared_ptr<RecordingHandler> handler;
    asio::io_context io;
    std::unique_ptr<IPPHTTPServer> server;
    std::uint16_t port = 0;

private:
    mutable std::mutex logMutex_;
    std::condition_variable logChanged_;
    std::vector<std::pair<IPPServerLogLevel, std::string>> log_;
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io);
    std::thread runner_;
};

// One HTTP response as the client read it.
struct ClientResponse {
    int status = 0;
    std::string head;  // status line and header lines, CR LF included, without the blank line
    std::string body;

    bool hasHeaderLine(std::string_view line) const {
        return (head + "\r\n").find("\r\n" + std::string(line) + "\r\n") != std::string::npos;
    }
    // The header names in order.
    std::vector<std::string> headerNames() const {
        std::vector<std::string> names;
        std::size_t start = head.find("\r\n");
        while (start != std::string::npos && start + 2 < head.size()) {
            const std::size_t end = head.find("\r\n", start + 2);
            const std::string line = head.substr(start + 2, end == std::string::npos ? std::string::npos : end - start - 2);
            names.push_back(line.substr(0, line.find(':')));
            start = end;
        }
        return names;
    }
};

// A blocking TCP client on the loopback address.
class LoopbackClient {
public:
    explicit LoopbackClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (!fd_) throw std::runtime_error("socket failed");
        const int one = 1;
        ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (port != 0) connect(port);
    }

    void connect(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("connect failed");
        }
    }

    int fd() const { return fd_.get(); }

    // Binds the socket to a loopback port of its own before connect(); returns that port.
    std::uint16_t bindLoopback() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("bind failed");
        }
        return ntohs(address.sin_port);
    }

    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("send failed");
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // Sends without failing when the server has closed already; returns whether all went out.
    bool trySend(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    void shutdownSending() { ::shutdown(fd_.get(), SHUT_WR); }

    // Closes at once with a reset, as a killed process with unread data would.
    void reset() {
        linger option{1, 0};
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &option, sizeof option);
        fd_.reset();
    }
    void close() { fd_.reset(); }

    // Reads one response (head and Content-Length body); none when the connection ended or
    // nothing came within the time.
    std::optional<ClientResponse> readResponse(std::chrono::milliseconds timeout = std::chrono::milliseconds(10'000)) {
        const std::size_t headEnd = readUntil("\r\n\r\n", timeout);
        if (headEnd == std::string::npos) return std::nullopt;
        ClientResponse response;
        response.head = buffer_.substr(0, headEnd);
        buffer_.erase(0, headEnd + 4);
        response.status = std::stoi(response.head.substr(9, 3));
        std::size_t length = 0;
        const std::string key = "\r\nContent-Length: ";
        if (const std::size_t at = response.head.find(key); at != std::string::npos) {
            length = std::stoul(response.head.substr(at + key.size()));
        }
        while (buffer_.size() < length) {
            if (!receive(timeout)) return std::nullopt;
        }
        response.body = buffer_.substr(0, length);
        buffer_.erase(0, length);
        return response;
    }

    // True when the server closed the connection (end of input or reset) with nothing more sent.
    bool closedByPeer(std::chrono::milliseconds timeout = std::chrono::milliseconds(10'000)) {
        while (true) {
            pollfd entry{fd_.get(), POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) return false;
            char byte[4096];
            const ssize_t n = ::recv(fd_.get(), byte, sizeof byte, 0);
            if (n <= 0) return true;
            buffer_.append(byte, static_cast<std::size_t>(n));
        }
    }

    // Whether anything at all arrives within the time.
    bool receivesWithin(std::chrono::milliseconds timeout) {
        pollfd entry{fd_.get(), POLLIN, 0};
        return ::poll(&entry, 1, static_cast<int>(timeout.count())) > 0;
    }

    const std::string& unread() const { return buffer_; }

private:
    bool receive(std::chrono::milliseconds timeout) {
        pollfd entry{fd_.get(), POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) return false;
        char bytes[65536];
        const ssize_t n = ::recv(fd_.get(), bytes, sizeof bytes, 0);
        if (n <= 0) return false;
        buffer_.append(bytes, static_cast<std::size_t>(n));
        return true;
    }

    std::size_t readUntil(std::string_view marker, std::chrono::milliseconds timeout) {
        for (;;) {
            if (const std::size_t at = buffer_.find(marker); at != std::string::npos) return at;
            if (!receive(timeout)) return std::string::npos;
        }
    }

    UniqueFd fd_;
    std::string buffer_;
};

// Stands in for the kernel's answer to "who owns this peer": each test client is made for a
// user, known to the server by the client's own port. Other clients (the server's own look-up
// check at start) are the test's own.
class PeerUids {
public:
    PeerUidLookup lookup() {
        return [this](const asio::ip::tcp::endpoint&, const asio::ip::tcp::endpoint& remote) -> std::optional<uid_t> {
            const std::lock_guard lock(mutex_);
            const auto found = uids_.find(remote.port());
            return found == uids_.end() ? std::optional<uid_t>(::geteuid()) : found->second;
        };
    }

    // A client of `uid` (none: a peer whose owner cannot be told), connected to `port`.
    std::unique_ptr<LoopbackClient> connect(std::uint16_t port, std::optional<uid_t> uid) {
        auto client = std::make_unique<LoopbackClient>(0);
        const std::uint16_t local = client->bindLoopback();
        {
            const std::lock_guard lock(mutex_);
            uids_[local] = uid;
        }
        client->connect(port);
        return client;
    }

private:
    std::mutex mutex_;
    std::map<std::uint16_t, std::optional<uid_t>> uids_;
};

// Request texts.
inline std::string ippBytes(const IPPMessage& message) {
    const std::vector<std::uint8_t> bytes = IPPEncoder::encode(message);
    return std::string(bytes.begin(), bytes.end());
}

inline IPPMessage ippRequest(IPPOperation operation, std::int32_t requestID = 7) {
    return IPPMessage{.versionMajor = 2,
                      .versionMinor = 0,
                      .code = static_cast<std::uint16_t>(operation),
                      .requestID = requestID,
                      .groups = {IPPAttributeGroup{
                          .tag = IPPGroupTag::operation,
                          .attributes = {IPPAttribute::charset("attributes-charset", "utf-8"),
                                         IPPAttribute::language("attributes-natural-language", "en"),
                                         IPPAttribute::uri("printer-uri", "ipp://127.0.0.1/ipp/print")}}}};
}

// The bodies of the two requests the tests send most.
inline const std::string getPrinterAttributes = ippBytes(ippRequest(IPPOperation::getPrinterAttributes));
inline const std::string printJob = ippBytes(ippRequest(IPPOperation::printJob));

// A POST with a Content-Length body and the given extra header lines (each ending in CR LF).
inline std::string post(std::string_view body, std::string_view extraHeaders = "", std::string_view path = "/ipp/print") {
    return "POST " + std::string(path) + " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/ipp\r\n" +
           std::string(extraHeaders) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// The same body in chunked coding, cut into chunks of `chunk` bytes.
inline std::string chunkedPost(std::string_view body, std::size_t chunk, std::string_view extraHeaders = "") {
    std::string text = "POST /ipp/print HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/ipp\r\n" +
                       std::string(extraHeaders) + "Transfer-Encoding: chunked\r\n\r\n";
    char size[32];
    for (std::size_t at = 0; at < body.size(); at += chunk) {
        const std::string_view piece = body.substr(at, chunk);
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        text += size;
        text += piece;
        text += "\r\n";
    }
    return text + "0\r\n\r\n";
}

}  // namespace pavlune::testkit
