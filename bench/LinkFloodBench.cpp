// Printing while another local user floods the daemon's link. A whole daemon runs in a temporary
// folder with its link socket; a child process running as uid 65534 ("nobody") attacks the link
// in turn with:
//   connections   200 link connections, held open;
//   descriptors   64 connections, each with a frame left unfinished whose first bytes carry 16
//                 descriptors;
//   frames        a loop of the largest request frames the daemon accepts, on as many
//                 connections as it keeps;
//   logs          64 connections that each ask collectLogs 11 times and never read;
//   listings      32 connections looping pendingJobs over the user's spool of 30,000 jobs (laid
//                 down before the daemon starts, which reads them at its start-up purge).
// During each, root's application asks the link for the status, and Print-Jobs and
// Get-Printer-Attributes are sent one after another; their latencies are printed beside the same
// run with the link quiet, with the ratio, and so are the daemon's descriptors and memory.
// Needs root (to become the other user); meant for a build without sanitizers.
//
//     link_flood_bench [requests per phase=50]
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BenchDaemon.h"
#include "IPPStatus.h"
#include "IPPTestClient.h"
#include "Latencies.h"
#include "LinkClient.h"
#include "LinkProtocol.h"
#include "LinkTestSupport.h"
#include "PrinterDaemon.h"
#include "ProcessMemory.h"
#include "ReceivedJob.h"
#include "SecureRandom.h"
#include "TestFolder.h"

using namespace pavlune;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr uid_t hostileUid = 65534;

// ---------------------------------------------------------------------------------------------
// The hostile user: a child forked before any thread, driven by one-byte commands.

std::string frame(const std::string& body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    std::string bytes{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                      static_cast<char>(n)};
    return bytes + body;
}

bool sendAll(int s, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::send(s, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads one whole frame; false when the connection ended.
bool readFrame(int s) {
    unsigned char header[4];
    std::size_t got = 0;
    while (got < 4) {
        const ssize_t n = ::recv(s, header + got, 4 - got, 0);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    std::size_t left = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) | (std::size_t{header[2]} << 8) | header[3];
    char buffer[65536];
    while (left > 0) {
        const ssize_t n = ::recv(s, buffer, std::min(left, sizeof buffer), 0);
        if (n <= 0) return false;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Connections the daemon has not closed (a closed one reads as ended).
int stillOpen(const std::vector<int>& sockets) {
    int open = 0;
    for (const int s : sockets) {
        pollfd p{s, POLLIN, 0};
        char byte;
        if (::poll(&p, 1, 0) == 1 && ::recv(s, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) continue;
        ++open;
    }
    return open;
}

class HostileUser {
public:
    explicit HostileUser(std::string socketPath) : path_(std::move(socketPath)) {
        int commands[2], results[2];
        if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(results, O_CLOEXEC) != 0) std::exit(2);
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ < 0) std::exit(2);
        if (pid_ == 0) {
            ::close(commands[1]);
            ::close(results[0]);
            commands_ = commands[0];
            results_ = results[1];
            if (::setgroups(0, nullptr) != 0 || ::setresgid(hostileUid, hostileUid, hostileUid) != 0 ||
                ::setresuid(hostileUid, hostileUid, hostileUid) != 0)
                ::_exit(3);
            serve();
            ::_exit(0);
        }
        ::close(commands[0]);
        ::close(results[1]);
        commands_ = commands[1];
        results_ = results[0];
    }
    ~HostileUser() {
        command('q');
        ::waitpid(pid_, nullptr, 0);
    }

    // Sends a command and waits for its result: a count the command reports.
    long command(char c) {
        if (::write(commands_, &c, 1) != 1) return -1;
        long result = -1;
        if (::read(results_, &result, sizeof result) != sizeof result) return -1;
        return result;
    }

private:
    void reply(long value) { (void)!::write(results_, &value, sizeof value); }

    bool commandWaiting() {
        pollfd p{commands_, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }

    void closeAll() {
        for (const int s : sockets_) ::close(s);
        sockets_.clear();
    }

    void openConnections(int count) {
        // The daemon counts the closed ones out as it sees them go.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (int i = 0; i < count; ++i) {
            const int s = bench::connectLink(path_);
            if (s >= 0) sockets_.push_back(s);
        }
        // The daemon closes what it does not keep as it accepts.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    void serve() {
        for (;;) {
            char c;
            if (::read(commands_, &c, 1) != 1) return;
            switch (c) {
            case 'c':  // 200 connections, held
                closeAll();
                openConnections(200);
                reply(stillOpen(sockets_));
                break;
            case 'd': {  // 64 unfinished frames, each with 16 descriptors on its first bytes
                closeAll();
                openConnections(64);
                std::vector<int> descriptors;
                for (int i = 0; i < 16; ++i) descriptors.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
                const std::string start = std::string("\x00\x00\x00\x64", 4) + "{\"id\":1,";
                long sent = 0;
                for (const int s : sockets_) {
                    if (linktest::sendWithDescriptors(s, start, descriptors, MSG_NOSIGNAL | MSG_DONTWAIT) > 0) ++sent;
                }
                for (const int d : descriptors) ::close(d);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                reply(stillOpen(sockets_));
                break;
            }
            case 'f': {  // the largest accepted request, again and again, until the next command
                closeAll();
                openConnections(200);
                std::vector<int> kept;
                for (const int s : sockets_) {
                    if (stillOpen({s}) == 1) kept.push_back(s);
                    else ::close(s);
                }
                sockets_ = kept;
                const std::string prefix = "{\"id\":1,\"op\":\"status\",\"pad\":\"";
                const std::string body = prefix + std::string(LinkProtocol::maxRequestFrameBytes - prefix.size() - 2, 'x') + "\"}";
                const std::string request = frame(body);
                reply(static_cast<long>(sockets_.size()));
                long frames = 0;
                while (!commandWaiting() && !sockets_.empty()) {
                    for (const int s : sockets_) frames += sendAll(s, request) ? 1 : 0;
                    for (const int s : sockets_) readFrame(s);
                }
                frames_ = frames;
                break;
            }
            case 'n':  // frames sent by the last loop
                reply(frames_);
                break;
            case 'l': {  // 64 connections asking for the logs 11 times, never reading
                closeAll();
                openConnections(64);
                const std::string request = frame("{\"id\":1,\"op\":\"collectLogs\"}");
                std::string eleven;
                for (int i = 0; i < 11; ++i) eleven += request;
                for (const int s : sockets_) sendAll(s, eleven);
                reply(stillOpen(sockets_));
                break;
            }
            case 'p': {  // 32 connections asking for the user's jobs, again and again, until the next command
                closeAll();
                openConnections(32);
                const std::string request = frame("{\"id\":1,\"op\":\"pendingJobs\"}");
                reply(stillOpen(sockets_));
                long listings = 0;
                while (!commandWaiting() && !sockets_.empty()) {
                    for (const int s : sockets_) sendAll(s, request);
                    for (const int s : sockets_) listings += readFrame(s) ? 1 : 0;
                }
                frames_ = listings;
                break;
            }
            case 'x':
                closeAll();
                reply(0);
                break;
            case 'q':
                closeAll();
                reply(0);
                return;
            default:
                reply(-1);
            }
        }
    }

    std::string path_;
    pid_t pid_ = -1;
    int commands_ = -1;
    int results_ = -1;
    std::vector<int> sockets_;
    long frames_ = 0;
};

// ---------------------------------------------------------------------------------------------
// What the daemon's other users see.

template <class Request>
bench::Latencies measure(int count, Request request) {
    bench::Latencies result;
    for (int i = 0; i < count; ++i) {
        const auto started = Clock::now();
        if (!request(i)) ++result.failed;
        result.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    return result;
}

std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count - 1;  // the directory being read
}

IPPMessage printerAttributesRequest(std::uint16_t port, std::int32_t requestID) {
    IPPMessage request = pavlune::testkit::IPPTestClient::printJob(port, requestID, "", "");
    request.code = rawValue(IPPOperation::getPrinterAttributes);
    request.groups[0].attributes.resize(3);  // charset, language, printer-uri
    return request;
}

bool succeeded(const pavlune::testkit::IPPTestClient::Reply& reply) {
    return reply.message && reply.message->code == rawValue(IPPStatus::successfulOk);
}

struct Phase {
    bench::Latencies printJob, attributes, linkStatus;
};

// Root's application on a fresh connection: the status call (or the pending jobs), or a failure.
bool linkStatus(const fs::path& socket, bool pendingJobs = false) {
    try {
        auto client = LinkClient::connect(socket, {}, {0});
        bool answered = false, failed = false;
        if (pendingJobs) {
            client->pendingJobs([&](std::string) { answered = true; }, [&](const LinkError&) { failed = true; });
        } else {
            client->status([&](std::string) { answered = true; }, [&](const LinkError&) { failed = true; });
        }
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!answered && !failed && Clock::now() < deadline) client->waitAndProcess(100);
        return answered;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int requests = argc > 1 ? std::atoi(argv[1]) : 50;
    if (requests <= 0) {
        std::fprintf(stderr, "usage: link_flood_bench [requests per phase]\n");
        return 2;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "link_flood_bench needs root: it connects as uid %u too\n", hostileUid);
        return 2;
    }
    const passwd* user = ::getpwuid(::getuid());
    if (user == nullptr) return 2;
    const std::string userName = user->pw_name;

    TestFolder folder;
    ::chmod(folder.path().c_str(), 0755);  // the other user reaches the socket inside
    const fs::path socket = folder.path() / "printerd.sock";
    HostileUser hostile(socket.string());  // forked before any thread

    const std::uint16_t port = bench::writeConfiguration(folder.path());
    // Logs as the daemon keeps them after a while: every generation of its log full.
    DaemonFolders folders = DaemonFolders::underRoot(folder.path());
    folders.linkSocket = socket;
    fs::create_directories(folders.logDirectory);
    for (const char* name : {"printerd.log.1", "printerd.log.2", "printerd.log.3"})
        std::ofstream(folders.logDirectory / name) << std::string(512000, 'l');
    std::ofstream(folders.logDirectory / "setup.log") << std::string(20000, 's');
    // The other user's spool of 30,000 jobs, and one of root's.
    constexpr int hostileJobs = 30'000;
    fs::create_directories(folders.spoolDirectory);
    for (int i = 0; i <= hostileJobs; ++i) {
        ReceivedJob job{.id = randomUUID(), .ippJobID = i, .title = "flood", .userName = "nobody",
                        .uid = i == 0 ? ::getuid() : hostileUid, .receivedAt = std::chrono::system_clock::now(),
                        .documentBytes = 0};
        fs::create_directory(folders.spoolDirectory / job.id);
        std::ofstream(folders.spoolDirectory / job.id / "job.json") << job.encode();
    }

    bench::ServingDaemon daemon(folders);
    if (!daemon.start()) return 1;

    rlimit descriptorLimit{};
    ::getrlimit(RLIMIT_NOFILE, &descriptorLimit);
    const std::string document = "%PDF-1.4\n" + std::string(4096, ' ') + "\n%%EOF\n";
    std::int32_t nextID = 1;
    pavlune::testkit::IPPTestClient ipp(port);
    const auto run = [&] {
        Phase phase;
        phase.linkStatus = measure(5, [&](int) { return linkStatus(socket); });
        phase.printJob = measure(requests, [&](int) {
            return succeeded(ipp.send(pavlune::testkit::IPPTestClient::printJob(port, nextID++, userName, "bench"), document, bench::credentials));
        });
        phase.attributes = measure(requests, [&](int) { return succeeded(ipp.send(printerAttributesRequest(port, nextID++))); });
        return phase;
    };

    const Phase quiet = run();
    const long baseKiB = bench::statusKiB("VmRSS");
    const std::size_t baseDescriptors = openDescriptors();
    const auto print = [&](const char* name, const Phase& phase, const std::string& note) {
        std::printf("%-12s Print-Job %7.2f ms median %7.2f ms max (x%.2f)  Get-Printer-Attributes %6.2f ms median %7.2f ms max  "
                    "root's link status %s %6.2f ms  %s\n",
                    name, phase.printJob.median(), phase.printJob.max(), phase.printJob.median() / quiet.printJob.median(),
                    phase.attributes.median(), phase.attributes.max(), phase.linkStatus.failed ? "FAILED" : "served",
                    phase.linkStatus.max(), note.c_str());
    };
    std::printf("%d requests a phase; uid %u attacks the link; descriptor limit %llu; memory at rest %ld KiB\n", requests,
                hostileUid, static_cast<unsigned long long>(descriptorLimit.rlim_cur), baseKiB);
    print("quiet", quiet, "descriptors " + std::to_string(baseDescriptors));

    bool ok = !quiet.printJob.failed && !quiet.attributes.failed && !quiet.linkStatus.failed;

    const long held = hostile.command('c');
    const Phase connections = run();
    print("connections", connections, "200 made, " + std::to_string(held) + " kept by the daemon");
    ok = ok && !connections.linkStatus.failed && !connections.printJob.failed;

    const long unfinished = hostile.command('d');
    const std::size_t descriptorsDuring = openDescriptors();
    const Phase descriptors = run();
    print("descriptors", descriptors,
          std::to_string(unfinished) + " unfinished frames kept, daemon descriptors " + std::to_string(baseDescriptors) + " -> " +
              std::to_string(descriptorsDuring));
    ok = ok && !descriptors.printJob.failed && descriptorsDuring < baseDescriptors + 64 + 16;

    const long flooding = hostile.command('f');
    const Phase frames = run();
    hostile.command('x');
    const long sent = hostile.command('n');
    print("frames", frames,
          std::to_string(sent) + " frames of " + std::to_string(LinkProtocol::maxRequestFrameBytes) + " bytes on " +
              std::to_string(flooding) + " connections");
    ok = ok && !frames.printJob.failed && frames.printJob.max() < 500;

    const long asking = hostile.command('l');
    std::this_thread::sleep_for(std::chrono::seconds(2));  // every collection the daemon will build is built
    const long duringKiB = bench::statusKiB("VmRSS");
    const Phase logs = run();
    print("logs", logs,
          std::to_string(asking) + " connections kept, memory " + std::to_string(baseKiB) + " -> " + std::to_string(duringKiB) +
              " KiB (peak " + std::to_string(bench::statusKiB("VmHWM")) + " KiB)");
    ok = ok && !logs.attributes.failed && logs.attributes.median() < 50;
    hostile.command('x');

    const long listing = hostile.command('p');
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Phase listings = run();
    const bench::Latencies rootsJobs = measure(5, [&](int) { return linkStatus(socket, true); });
    hostile.command('x');
    const long listed = hostile.command('n');
    print("listings", listings,
          std::to_string(listed) + " listings of " + std::to_string(hostileJobs) + " jobs on " + std::to_string(listing) +
              " connections; root's pendingJobs " + (rootsJobs.failed ? "FAILED" : "served") + " " +
              std::to_string(rootsJobs.max()) + " ms max");
    ok = ok && !listings.linkStatus.failed && listings.linkStatus.max() < 50 && !rootsJobs.failed && rootsJobs.max() < 50 &&
         listings.printJob.max() < 100;

    daemon.stop();
    std::printf("goals (root served, descriptors flat, Print-Job under 500 ms, Get-Printer-Attributes in milliseconds): %s\n",
                ok ? "met" : "NOT met");
    return ok ? 0 : 1;
}
