// Print-Job latency of root, each job on a new connection, while other local users hold as many
// IPP connections as they can, each kept just inside every limit: a complete
// Get-Printer-Attributes now and then on a kept-alive connection, or a document body fed
// 32 KiB at a time; a connection the daemon closes is opened again at once. The daemon runs with
// its default limits. Phases: one user (65534) with 4,096 connections; 33 users with 64 each.
// The reference is the quiet daemon in the same run. Every honest job must be answered and
// stored exactly once; the daemon's descriptors and memory are shown before, during and after.
// Needs root (to become the other users); meant for a build without sanitizers.
//
//     ipp_fairness_bench [jobs per measurement=20]
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BenchDaemon.h"
#include "DescriptorLimit.h"
#include "IPPEncoder.h"
#include "IPPStatus.h"
#include "IPPTestClient.h"
#include "LargeAllocations.h"
#include "Latencies.h"
#include "OtherUser.h"
#include "PrinterDaemon.h"
#include "ProcessMemory.h"
#include "TestFolder.h"

using namespace pavlune;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One hostile user, in a child forked before the daemon's threads exist: on the first byte from
// `go` it opens `count` connections and keeps them just inside the limits until it is killed.
// Only system calls and memory prepared before the fork are used in the loop.
pid_t startAttacker(uid_t uid, int count, std::uint16_t port, int& go) {
    const std::vector<std::uint8_t> ipp = IPPEncoder::encode(testkit::IPPTestClient::printJob(port, 1, "nobody", "x"));
    const std::string attributes = "POST /ipp/print HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/ipp\r\n"
                                   "Content-Length: " + std::to_string(ipp.size()) + "\r\n\r\n" + std::string(ipp.begin(), ipp.end());
    const std::string body = "POST /ipp/print HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/ipp\r\n"
                             "Content-Length: 100000000\r\n\r\n" + std::string(ipp.begin(), ipp.end());
    const std::string chunk(32 * 1024, 'd');
    std::vector<int> sockets(static_cast<std::size_t>(count), -1);
    std::vector<Clock::time_point> lastSent(sockets.size());
    const pid_t pid = bench::forkAsUser(uid, go);
    if (pid != 0) return pid;
    char sink[65536];
    for (;;) {
        const auto now = Clock::now();
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            int& fd = sockets[i];
            if (fd >= 0) {
                // Answers are read and dropped; an end means the daemon closed it: open again.
                const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN)) {
                    ::close(fd);
                    fd = -1;
                }
            }
            if (fd < 0) {
                fd = connectTo(port);
                if (fd < 0) continue;
                const std::string& first = i % 2 == 0 ? attributes : body;
                (void)::send(fd, first.data(), first.size(), MSG_NOSIGNAL);
                lastSent[i] = now;
                continue;
            }
            // Kept alive: another Get-Printer-Attributes every 25 s; a body: 32 KiB every 20 s.
            if (i % 2 == 0 && now - lastSent[i] >= 25s) {
                (void)::send(fd, attributes.data(), attributes.size(), MSG_NOSIGNAL);
                lastSent[i] = now;
            } else if (i % 2 == 1 && now - lastSent[i] >= 20s) {
                (void)::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                lastSent[i] = now;
            }
        }
        ::usleep(100'000);
    }
}

std::size_t jobFolders(const fs::path& spool) {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(spool)) count += entry.path().filename().string()[0] != '.' ? 1 : 0;
    return count;
}

bench::Latencies printJobs(std::uint16_t port, const std::string& user, int count, int& sent) {
    const std::string document = "%PDF-1.4\n" + std::string(16 * 1024, ' ') + "\n%%EOF\n";
    bench::Latencies latencies;
    for (int i = 0; i < count; ++i) {
        const auto started = Clock::now();
        bool stored = false;
        try {
            testkit::IPPTestClient client(port);
            const auto reply = client.send(testkit::IPPTestClient::printJob(port, ++sent, user, "honest"), document,
                                           bench::credentials);
            stored = reply.message && reply.message->code == rawValue(IPPStatus::successfulOk);
        } catch (const std::exception&) {
        }
        latencies.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        if (!stored) ++latencies.failed;
    }
    return latencies;
}

}  // namespace

int main(int argc, char** argv) {
    const int jobs = argc > 1 ? std::atoi(argv[1]) : 20;
    if (jobs <= 0 || ::geteuid() != 0) {
        std::fprintf(stderr, "usage (as root): ipp_fairness_bench [jobs per measurement]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    mapLargeAllocations();
    raiseDescriptorLimit();
    const passwd* user = ::getpwuid(::getuid());
    if (user == nullptr) return 2;
    const std::string userName = user->pw_name;

    TestFolder folder;
    ::chmod(folder.path().c_str(), 0755);
    const std::uint16_t port = bench::writeConfiguration(folder.path());

    struct Phase {
        const char* name;
        std::vector<std::pair<uid_t, int>> users;  // uid, connections
        std::vector<std::pair<pid_t, int>> attackers;  // pid, go pipe
    };
    std::vector<Phase> phases{{"one user, 4,096 connections", {{65534, 4096}}, {}},
                              {"33 users, 64 connections each", {}, {}}};
    for (uid_t uid = 60001; uid <= 60033; ++uid) phases[1].users.emplace_back(uid, 64);
    // Forked before the daemon's threads; none outlives this program, whichever way it ends.
    struct Reaper {
        std::vector<Phase>& phases;
        ~Reaper() {
            for (Phase& phase : phases) {
                for (const auto& [pid, go] : phase.attackers) {
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, nullptr, 0);
                    ::close(go);
                }
                phase.attackers.clear();
            }
        }
    } reaper{phases};
    for (Phase& phase : phases) {
        for (const auto& [uid, count] : phase.users) {
            int go = -1;
            const pid_t pid = startAttacker(uid, count, port, go);
            if (pid < 0) return 1;
            phase.attackers.emplace_back(pid, go);
        }
    }

    bench::ServingDaemon daemon(DaemonFolders::underRoot(folder.path()));
    if (!daemon.start()) return 1;
    const fs::path spool = folder.path() / "Spool";
    int sent = 0;
    printJobs(port, userName, 5, sent);  // warm up

    bool ok = true;
    for (Phase& phase : phases) {
        const std::size_t quietFds = openDescriptors();
        const long quietKB = bench::statusKiB("VmRSS");
        const bench::Latencies quiet = printJobs(port, userName, jobs, sent);
        std::fprintf(stderr, "%s: quiet done\n", phase.name);

        for (const auto& [pid, go] : phase.attackers) (void)::write(go, "g", 1);
        std::this_thread::sleep_for(3s);  // every connection opened and refused or held
        std::fprintf(stderr, "%s: flood under way, %zu descriptors\n", phase.name, openDescriptors());
        const std::size_t storedBefore = jobFolders(spool);
        const bench::Latencies flooded = printJobs(port, userName, jobs, sent);
        const std::size_t storedDuring = jobFolders(spool) - storedBefore;
        const std::size_t floodedFds = openDescriptors();
        const long floodedKB = bench::statusKiB("VmRSS");

        // (Each child holds the other children's pipes: a closed pipe would not tell it.)
        for (const auto& [pid, go] : phase.attackers) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            ::close(go);
        }
        phase.attackers.clear();
        std::this_thread::sleep_for(3s);
        const std::size_t afterFds = openDescriptors();
        const long afterKB = bench::statusKiB("VmRSS");

        std::printf("%s\n", phase.name);
        std::printf("  quiet:   median %7.2f ms, max %7.2f ms, %d failed\n", quiet.median(), quiet.max(), quiet.failed);
        std::printf("  flooded: median %7.2f ms, max %7.2f ms, %d failed, %zu of %d stored; median ratio %.2f\n",
                    flooded.median(), flooded.max(), flooded.failed, storedDuring, jobs, flooded.median() / quiet.median());
        std::printf("  descriptors %zu quiet, %zu flooded, %zu after; memory %ld KiB quiet, %ld flooded, %ld after\n",
                    quietFds, floodedFds, afterFds, quietKB, floodedKB, afterKB);
        // Memory back to within the receive buffers the daemon keeps (4 MiB) of the quiet figure.
        ok = ok && flooded.failed == 0 && flooded.max() < 1000 && storedDuring == static_cast<std::size_t>(jobs) &&
             afterFds <= quietFds + 8 && afterKB - quietKB <= 5 * 1024;
    }
    daemon.stop();
    std::printf("%s\n", ok ? "every honest job answered within 1 s and stored once; descriptors and memory back"
                           : "FAILED: see above");
    return ok ? 0 : 1;
}
