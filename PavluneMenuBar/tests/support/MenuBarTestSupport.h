#pragma once

// Pieces shared by the models' tests: the application log's lines, waiting on the event loop,
// this process's sockets and CPU time, and a socket that never answers.

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "DiagnosticLog.h"
#include "UniqueFd.h"

namespace menubartest {

// A Unix socket at `path` that accepts connections (the kernel does, up to the backlog) and never
// answers them: a scheduler that has hung. A test that accepts on fd() answers by hand.
class SilentSocket {
public:
    explicit SilentSocket(const std::filesystem::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        listening_ = fd_ && ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(fd_.get(), 8) == 0;
    }
    bool listening() const { return listening_; }
    int fd() const { return fd_.get(); }

private:
    pavlune::UniqueFd fd_;
    bool listening_ = false;
};

// The application log "app.log" of this test process, whole.
inline std::string appLog() {
    std::ifstream file(pavlune::DiagnosticLog::app().logDirectory() / "app.log", std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// How many entries of "app.log" begin their message with `message`.
inline int appLogCount(const std::string& message) {
    const std::string text = appLog();
    int count = 0;
    for (std::size_t at = text.find(message); at != std::string::npos; at = text.find(message, at + 1)) ++count;
    return count;
}

// Runs the event loop until `done` holds; false after the hang guard.
template <class Predicate>
bool pumpUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs the event loop for `duration`, sleeping while it has nothing to do.
inline void idleFor(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// The connected AF_UNIX sockets of this process whose other end is bound to `path`: the clients'
// ends of links to a server listening there.
inline int socketsConnectedTo(const std::filesystem::path& path) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(entry.path(), ec);
        if (ec || !target.string().starts_with("socket:")) continue;
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_un peer{};
        socklen_t size = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sun_family != AF_UNIX) continue;
        if (size > offsetof(sockaddr_un, sun_path) && path.string() == peer.sun_path) ++count;
    }
    return count;
}

// The sockets this process has open.
inline int openSockets() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec).string().starts_with("socket:")) ++count;
    }
    return count;
}

// User and system CPU time of this process.
inline std::chrono::microseconds cpuTime() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto micros = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

}  // namespace menubartest
