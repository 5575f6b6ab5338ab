#pragma once

// Pieces shared by the link's socket tests: a daemon stand-in whose sessions answer from a small
// table, a server running it on its own thread, and a raw peer that speaks frames by hand.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include <asio.hpp>

#include "LinkClient.h"
#include "LinkFrame.h"
#include "LinkFrameDecoder.h"
#include "LinkServer.h"
#include "LinkSocket.h"
#include "TestFolder.h"

namespace linktest {

using namespace pavlune;

// Waits for a condition that another thread or process makes true. The limit only stops a broken
// test from hanging; nothing here measures time.
inline constexpr auto hangGuard = std::chrono::seconds(30);

// What the sessions of the stand-in daemon share with the test.
struct FakeDaemon {
    std::filesystem::path document;  // the document of job "job-1"
    std::mutex lock;
    std::condition_variable changed;
    std::vector<uid_t> acceptedUids;                          // uids the factory saw
    std::vector<std::shared_ptr<LinkConnection>> connections;  // every connection given a session
    std::vector<std::shared_ptr<LinkConnection>> closed;       // as reported by the server
    int refuseNext = 0;                                        // connections to refuse
    std::optional<std::string> statusReply;                    // answers status in place of the usual JSON
    bool removed = false;
    // Set: the spool cannot be read, and listings and removals answer this error.
    std::optional<std::string> storeError;

    template <class Predicate>
    bool waitFor(Predicate done) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, hangGuard, [&] { return done(); });
    }
};

class FakeSession : public PrinterDaemonXPC {
public:
    FakeSession(FakeDaemon& daemon, uid_t uid) : daemon_(daemon), uid_(uid) {}

    void status(std::function<void(std::string)> reply) override {
        {
            std::lock_guard guard(daemon_.lock);
            if (daemon_.statusReply) return reply(*daemon_.statusReply);
        }
        reply(R"({"version":"1.0.0","listening":true,"port":9563,"uid":)" + std::to_string(uid_) + "}");
    }
    void pendingJobs(std::function<void(std::string, std::optional<std::string>)> reply) override {
        std::lock_guard guard(daemon_.lock);
        if (daemon_.storeError) return reply(std::string(), *daemon_.storeError);
        reply("[]", std::nullopt);
    }
    void openDocument(const std::string& jobID, std::function<void(UniqueFd, std::optional<std::string>)> reply) override {
        if (jobID != "job-1") return reply(UniqueFd(), "job not found");
        reply(UniqueFd(::open(daemon_.document.c_str(), O_RDONLY | O_CLOEXEC)), std::nullopt);
    }
    void finishJob(const std::string& jobID, std::function<void(bool, std::optional<std::string>)> reply) override {
        std::lock_guard guard(daemon_.lock);
        if (daemon_.storeError) return reply(false, *daemon_.storeError);
        const bool removed = jobID == "job-1" && !daemon_.removed;
        if (removed) daemon_.removed = true;
        reply(removed, std::nullopt);
    }
    void collectLogs(std::function<void(std::map<std::string, std::string>)> reply) override {
        reply({{"printerd.log", "started\n"}, {"printerd.0.log", std::string("\0\x01\xfe", 3)}});
    }

private:
    FakeDaemon& daemon_;
    uid_t uid_;
};

// A LinkServer with the stand-in daemon, its io_context run by threads of its own.
class RunningServer {
public:
    RunningServer(std::filesystem::path socketPath, LinkServer::Limits limits = {})
        : path_(std::move(socketPath)),
          server_(io_, path_,
                  [this](uid_t uid, const std::shared_ptr<LinkConnection>& connection) -> std::shared_ptr<PrinterDaemonXPC> {
                      std::lock_guard guard(daemon.lock);
                      daemon.acceptedUids.push_back(uid);
                      daemon.changed.notify_all();
                      if (daemon.refuseNext > 0) {
                          --daemon.refuseNext;
                          return nullptr;
                      }
                      daemon.connections.push_back(connection);
                      return std::make_shared<FakeSession>(daemon, uid);
                  },
                  [this](const std::shared_ptr<LinkConnection>& connection) {
                      std::lock_guard guard(daemon.lock);
                      daemon.closed.push_back(connection);
                      daemon.changed.notify_all();
                  },
                  limits) {
        server_.start();
        // Two threads, as a daemon may run its io_context: each connection's strand must hold.
        for (auto& thread : threads_) thread = std::thread([this] { io_.run(); });
    }
    ~RunningServer() {
        server_.stop();
        work_.reset();
        for (auto& thread : threads_) thread.join();
    }

    const std::filesystem::path& path() const { return path_; }
    LinkServer& server() { return server_; }

private:
    // Connections are asio objects: the stand-in daemon holding them must go before the io_context.
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);

public:
    FakeDaemon daemon;

private:
    std::filesystem::path path_;
    LinkServer server_;
    std::thread threads_[2];
};

// A few bytes in one sendmsg on `socket` carrying all of `descriptors`; what sendmsg returns.
inline ssize_t sendWithDescriptors(int socket, const std::string& bytes, const std::vector<int>& descriptors,
                                   int flags = MSG_NOSIGNAL) {
    iovec vector{const_cast<char*>(bytes.data()), bytes.size()};
    std::vector<char> control(CMSG_SPACE(descriptors.size() * sizeof(int)), 0);
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(descriptors.size() * sizeof(int));
    std::memcpy(CMSG_DATA(header), descriptors.data(), descriptors.size() * sizeof(int));
    return ::sendmsg(socket, &message, flags);
}

// A connected socket speaking frames by hand, for what LinkClient would never send.
class RawPeer {
public:
    explicit RawPeer(const std::filesystem::path& path) {
        socket_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::connect(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("connect failed");
    }
    explicit RawPeer(UniqueFd socket) : socket_(std::move(socket)) {}

    int fd() const { return socket_.get(); }

    // False when the other end has already closed the connection.
    bool sendBytes(const std::string& bytes, int descriptor = -1) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t n = LinkSocket::send(socket_.get(), bytes.data() + at, bytes.size() - at, at == 0 ? descriptor : -1);
            if (n < 0 && errno == EAGAIN) {
                pollfd p{socket_.get(), POLLOUT, 0};
                ::poll(&p, 1, 1000);
                continue;
            }
            if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) return false;
            if (n < 0) throw std::runtime_error("send failed");
            at += static_cast<std::size_t>(n);
        }
        return true;
    }
    bool send(const Json& object, int descriptor = -1) { return sendBytes(encodeLinkFrame(object), descriptor); }

    // A few bytes in one sendmsg carrying all of `descriptors`.
    void sendWithDescriptors(const std::string& bytes, const std::vector<int>& descriptors) {
        if (linktest::sendWithDescriptors(socket_.get(), bytes, descriptors) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("sendmsg failed");
    }

    // The next frame, or nothing when the other end closed the connection.
    std::optional<LinkFrame> receive() {
        const auto deadline = std::chrono::steady_clock::now() + hangGuard;
        for (;;) {
            if (auto frame = decoder_.next()) return frame;
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("no frame arrived");
            pollfd p{socket_.get(), POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) continue;
            char buffer[65536];
            std::vector<UniqueFd> descriptors;
            const ssize_t n = LinkSocket::receive(socket_.get(), buffer, sizeof buffer, descriptors);
            if (n < 0 && errno == EAGAIN) continue;
            if (n <= 0) return std::nullopt;
            decoder_.append(std::string_view(buffer, static_cast<std::size_t>(n)), std::move(descriptors));
        }
    }

    // True when the other end closes the connection; frames still arriving are read and dropped.
    bool closedByPeer() {
        try {
            while (receive()) {
            }
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

private:
    UniqueFd socket_;
    LinkFrameDecoder decoder_;
};

// Runs a client's socket until `done` holds; false when the link ended first. A client given up
// on is closed here, so that its waiting calls end while what their functions refer to still
// exists (the caller's results usually live on its stack).
template <class Predicate>
bool pumpUntil(LinkClient& client, Predicate done) {
    const auto deadline = std::chrono::steady_clock::now() + hangGuard;
    while (!done()) {
        if (!client.isOpen() || std::chrono::steady_clock::now() > deadline) {
            if (done()) return true;
            client.close();
            return false;
        }
        client.waitAndProcess(1000);
    }
    return true;
}

// A socket connected to `path` by a child process running as `uid`, handed back to this process:
// the server sees `uid` as its peer. The child only makes system calls, so forking here is safe
// even while other threads run. Needs root.
inline UniqueFd connectAs(uid_t uid, const std::filesystem::path& path) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) throw std::runtime_error("socketpair");
    UniqueFd parentEnd(pair[0]), childEnd(pair[1]);
    std::fflush(nullptr);  // the child must not write this process's buffered output again
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
            ::_exit(1);
        const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
        ::_exit(LinkSocket::send(childEnd.get(), "s", 1, s) == 1 ? 0 : 3);
    }
    childEnd.reset();
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("child could not connect");
    std::vector<UniqueFd> descriptors;
    char byte;
    if (LinkSocket::receive(parentEnd.get(), &byte, 1, descriptors) != 1 || descriptors.size() != 1)
        throw std::runtime_error("no socket from child");
    // The link's sockets are non-blocking.
    ::fcntl(descriptors[0].get(), F_SETFL, ::fcntl(descriptors[0].get(), F_GETFL) | O_NONBLOCK);
    return std::move(descriptors[0]);
}

// The descriptors this process has open.
inline std::size_t openDescriptorCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// The results of one call, as the client delivers them.
template <class T>
struct Outcome {
    std::optional<T> value;
    std::optional<LinkError> failure;
    bool done() const { return value.has_value() || failure.has_value(); }
    auto reply() {
        return [this](T v) { value = std::move(v); };
    }
    auto fail() {
        return [this](const LinkError& e) { failure = e; };
    }
};

}  // namespace linktest
