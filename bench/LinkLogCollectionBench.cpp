// Root's status call through the daemon's link while 33 other local users, 32 connections each,
// ask for the daemon's logs again and again (reading every reply and asking at once again),
// beside the same calls with the link quiet in the same run. The log folder holds what a daemon
// keeps after a while: every generation of its log full. Root's application asks on a connection
// of its own made for each call. Needs root (to become the other users); meant for a build
// without sanitizers.
//
//     link_log_collection_bench [calls per measurement=20]
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchDaemon.h"
#include "Latencies.h"
#include "OtherUser.h"
#include "LinkClient.h"
#include "PrinterDaemon.h"
#include "TestFolder.h"

using namespace pavlune;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr int users = 33;
constexpr int connectionsPerUser = 32;
constexpr uid_t firstUid = 60001;

// One connection asking collectLogs: a request out, then its reply read to its end.
struct Asker {
    int fd = -1;
    bool awaiting = false;
    unsigned char header[4] = {};
    std::size_t headerRead = 0;
    std::size_t bodyLeft = 0;
};

// One other user, in a child forked before the daemon's threads: on the first byte from `go` it
// asks on `connectionsPerUser` connections until it is killed, counting the replies in `answered`.
pid_t startUser(uid_t uid, const std::string& socket, int& go, std::atomic<long>* answered) {
    const std::string request = [] {
        const std::string body = R"({"id":1,"op":"collectLogs"})";
        const auto n = static_cast<std::uint32_t>(body.size());
        return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                           static_cast<char>(n)} +
               body;
    }();
    std::vector<Asker> askers(connectionsPerUser);
    std::vector<pollfd> polled(connectionsPerUser);
    std::vector<char> buffer(256 * 1024);
    const pid_t pid = bench::forkAsUser(uid, go);
    if (pid != 0) return pid;
    for (;;) {
        for (std::size_t i = 0; i < askers.size(); ++i) {
            Asker& asker = askers[i];
            if (asker.fd < 0) asker = Asker{.fd = bench::connectLink(socket, SOCK_NONBLOCK)};
            if (asker.fd >= 0 && !asker.awaiting &&
                ::send(asker.fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()))
                asker.awaiting = true;
            polled[i] = pollfd{asker.fd, POLLIN, 0};
        }
        if (::poll(polled.data(), polled.size(), 50) <= 0) continue;
        for (std::size_t i = 0; i < askers.size(); ++i) {
            Asker& asker = askers[i];
            if (asker.fd < 0 || polled[i].revents == 0) continue;
            const ssize_t n = ::recv(asker.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN)) {
                ::close(asker.fd);
                asker.fd = -1;
                continue;
            }
            for (ssize_t at = 0; at < n;) {
                if (asker.headerRead < 4) {
                    asker.header[asker.headerRead++] = static_cast<unsigned char>(buffer[static_cast<std::size_t>(at++)]);
                    if (asker.headerRead < 4) continue;
                    asker.bodyLeft = (std::size_t{asker.header[0]} << 24) | (std::size_t{asker.header[1]} << 16) |
                                     (std::size_t{asker.header[2]} << 8) | asker.header[3];
                }
                const std::size_t taken = std::min(asker.bodyLeft, static_cast<std::size_t>(n - at));
                asker.bodyLeft -= taken;
                at += static_cast<ssize_t>(taken);
                if (asker.bodyLeft == 0) {
                    asker.headerRead = 0;
                    asker.awaiting = false;
                    answered->fetch_add(1, std::memory_order_relaxed);
                }
            }
        }
    }
}

// Root's application on a new connection asking for the status, `count` times.
bench::Latencies rootsStatus(const fs::path& socket, int count) {
    bench::Latencies latencies;
    for (int i = 0; i < count; ++i) {
        const auto started = Clock::now();
        bool answered = false;
        try {
            auto client = LinkClient::connect(socket, {}, {0});
            bool failed = false;
            client->status([&](std::string) { answered = true; }, [&](const LinkError&) { failed = true; });
            const auto deadline = started + std::chrono::seconds(10);
            while (!answered && !failed && Clock::now() < deadline) client->waitAndProcess(100);
        } catch (const std::exception&) {
        }
        latencies.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        if (!answered) ++latencies.failed;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return latencies;
}

}  // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "link_log_collection_bench needs root: the other users are %u to %u\n", firstUid,
                     firstUid + users - 1);
        return 2;
    }
    const int calls = std::max(argc > 1 ? std::atoi(argv[1]) : 20, 1);
    TestFolder folder;
    ::chmod(folder.path().c_str(), 0755);  // the other users reach the socket inside
    const fs::path socket = folder.path() / "printerd.sock";
    bench::writeConfiguration(folder.path());
    DaemonFolders folders = DaemonFolders::underRoot(folder.path());
    folders.linkSocket = socket;
    fs::create_directories(folders.logDirectory);
    for (const char* name : {"printerd.log.1", "printerd.log.2", "printerd.log.3"})
        std::ofstream(folders.logDirectory / name) << std::string(512000, 'l');

    auto* answered = static_cast<std::atomic<long>*>(
        ::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (answered == MAP_FAILED) return 1;
    new (answered) std::atomic<long>(0);
    // Forked before the daemon's threads; none outlives this program, whichever way it ends.
    struct Children {
        std::vector<std::pair<pid_t, int>> started;  // pid, go pipe
        ~Children() {
            for (const auto& [pid, go] : started) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
                ::close(go);
            }
        }
    } children;
    for (int i = 0; i < users; ++i) {
        int go = -1;
        const pid_t pid = startUser(firstUid + static_cast<uid_t>(i), socket.string(), go, answered);
        if (pid < 0) return 1;
        children.started.emplace_back(pid, go);
    }

    bench::ServingDaemon daemon(folders);
    if (!daemon.start()) return 1;
    rootsStatus(socket, 3);  // warm up

    const bench::Latencies quiet = rootsStatus(socket, calls);
    for (const auto& [pid, go] : children.started) (void)::write(go, "g", 1);
    // Every user's connections asking and their replies coming.
    while (answered->load() < users * connectionsPerUser) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const long answeredBefore = answered->load();
    const auto loadStarted = Clock::now();
    const bench::Latencies loaded = rootsStatus(socket, calls);
    const double loadSeconds = std::chrono::duration<double>(Clock::now() - loadStarted).count();
    const long collections = answered->load() - answeredBefore;

    std::printf("root's status on a new link connection, %d calls each\n", calls);
    std::printf("  quiet:  median %7.2f ms, max %7.2f ms, %d failed\n", quiet.median(), quiet.max(), quiet.failed);
    std::printf("  loaded: median %7.2f ms, max %7.2f ms, %d failed (%d users x %d connections asking collectLogs, "
                "%ld collections answered in %.1f s)\n",
                loaded.median(), loaded.max(), loaded.failed, users, connectionsPerUser, collections, loadSeconds);
    std::printf("  ratio loaded/quiet: median %.2f, max %.2f\n", loaded.median() / quiet.median(), loaded.max() / quiet.max());
    const bool ok = quiet.failed == 0 && loaded.failed == 0 && loaded.max() < 100;
    std::printf("%s\n", ok ? "root's status answered within 100 ms under the load" : "FAILED: see above");
    return ok ? 0 : 1;
}
