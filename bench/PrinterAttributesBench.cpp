// Get-Printer-Attributes a second from a whole daemon in a process of its own, beside CUPS's
// ippeveprinter (cups-ipp-utils) on the same machine in the same run. The same client sends the
// same request, over one kept-alive connection to each server, in alternating rounds; the best
// round of each is compared. The goal is at least twice ippeveprinter's rate.
//
// The client keeps a few requests in flight (HTTP pipelining): with one request at a time, a
// round measures the client's own work and the wake-ups of both processes as much as the server,
// which caps the factor any server could show. The request's bytes are encoded once (only the
// request id changes), and an answer is checked by its HTTP status, IPP status and request id,
// without decoding every attribute: the server, not the client, is what a round measures. Rounds
// with one request at a time, as the scheduler's backend sends them, are shown too, for
// information.
//
//     printer_attributes_bench [requests per round=20000] [rounds=5] [requests in flight=8]
//
// ippeveprinter will not start without a D-Bus system bus for its service announcements, even
// with them turned off: it is given a private bus (dbus-daemon), on which nothing answers.
//
// Meant for a build without sanitizers. Exits 77 when ippeveprinter or dbus-daemon is missing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "BenchDaemon.h"
#include "IPPDecoder.h"
#include "IPPEncoder.h"
#include "IPPStatus.h"
#include "IPPTestClient.h"
#include "PrinterDaemon.h"
#include "TestFolder.h"
#include "UniqueFd.h"

extern char** environ;

using namespace pavlune;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr double goalRatio = 2.0;
constexpr const char* ippeveprinter = "/usr/sbin/ippeveprinter";
constexpr const char* dbusDaemon = "/usr/bin/dbus-daemon";

// Starts `arguments` with its output dropped and `extraEnvironment` added; the pid, or -1.
pid_t spawn(std::vector<std::string> arguments, const std::vector<std::string>& extraEnvironment = {}) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment(extraEnvironment);
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// What the scheduler's IPP backend asks for before it sends a job.
IPPMessage attributesRequest(std::uint16_t port, std::int32_t requestID) {
    IPPMessage request = testkit::IPPTestClient::printJob(port, requestID, "bench", "");
    request.code = rawValue(IPPOperation::getPrinterAttributes);
    request.groups[0].attributes.resize(4);  // charset, language, printer-uri, requesting-user-name
    request.groups[0].attributes.push_back(IPPAttribute::keywords(
        "requested-attributes",
        {"compression-supported", "copies-supported", "cups-version", "document-format-supported",
         "job-password-encryption-supported", "marker-colors", "marker-high-levels", "marker-levels",
         "marker-low-levels", "marker-message", "marker-names", "marker-types", "media-col-supported",
         "multiple-document-handling-supported", "operations-supported", "print-color-mode-supported",
         "print-scaling-supported", "printer-alert", "printer-alert-description", "printer-is-accepting-jobs",
         "printer-mandatory-job-attributes", "printer-state", "printer-state-message", "printer-state-reasons",
         "printer-supply", "printer-supply-description"}));
    return request;
}

// The HTTP request carrying attributesRequest(), and where its request id sits.
struct EncodedRequest {
    std::string bytes;
    std::size_t requestIDAt = 0;
};

EncodedRequest encodedRequest(std::uint16_t port) {
    const std::vector<std::uint8_t> ipp = IPPEncoder::encode(attributesRequest(port, 1));
    EncodedRequest request;
    request.bytes = "POST /ipp/print HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/ipp\r\n"
                    "Content-Length: " + std::to_string(ipp.size()) + "\r\n\r\n";
    request.requestIDAt = request.bytes.size() + 4;  // after the version and the operation
    request.bytes.append(ipp.begin(), ipp.end());
    return request;
}

std::uint32_t bigEndian32(const char* bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[i]);
    return value;
}

UniqueFd connectTo(std::uint16_t port) {
    UniqueFd socket = bench::connectLoopback(port);
    if (!socket) throw std::runtime_error("cannot connect");
    const int on = 1;
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return socket;
}

bool canConnect(std::uint16_t port) {
    try {
        connectTo(port);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool waitForPort(std::uint16_t port) {
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline) {
        if (canConnect(port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void writeAll(int socket, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("send failed");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The length of the answer at the start of `bytes` (head and body), or 0 when it is not all there
// yet. Throws when it is not a successful answer to request `requestID`.
std::size_t completeAnswer(std::string_view bytes, std::uint32_t requestID) {
    const std::size_t headEnd = bytes.find("\r\n\r\n");
    if (headEnd == std::string_view::npos) return 0;
    const std::string_view head = bytes.substr(0, headEnd + 2);
    if (!head.starts_with("HTTP/1.1 200 ")) throw std::runtime_error("HTTP status not 200");
    std::size_t length = 0;
    bool found = false;
    for (std::size_t at = head.find("\r\n"); at != std::string_view::npos && at + 2 < head.size();
         at = head.find("\r\n", at + 2)) {
        constexpr std::string_view name = "content-length:";
        const std::string_view line = head.substr(at + 2, name.size());
        if (line.size() == name.size() &&
            std::equal(line.begin(), line.end(), name.begin(),
                       [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; })) {
            length = std::strtoul(head.data() + at + 2 + name.size(), nullptr, 10);
            found = true;
        }
    }
    if (!found) throw std::runtime_error("answer without Content-Length");
    const std::size_t bodyAt = headEnd + 4;
    if (bytes.size() - bodyAt < length) return 0;
    const char* body = bytes.data() + bodyAt;
    if (length < 8 || body[2] != 0 || body[3] != 0) throw std::runtime_error("IPP status not successful-ok");
    if (bigEndian32(body + 4) != requestID) throw std::runtime_error("answer to another request");
    return bodyAt + length;
}

// The attributes of one answer, decoded in full: what a round's answers hold.
std::size_t attributesAnswered(std::uint16_t port) {
    const UniqueFd socket = connectTo(port);
    const EncodedRequest request = encodedRequest(port);
    writeAll(socket.get(), request.bytes);
    std::string received;
    char chunk[65536];
    std::size_t length = 0;
    while ((length = completeAnswer(received, 1)) == 0) {
        const ssize_t n = ::recv(socket.get(), chunk, sizeof chunk, 0);
        if (n <= 0) throw std::runtime_error("connection closed");
        received.append(chunk, static_cast<std::size_t>(n));
    }
    const std::size_t bodyAt = received.find("\r\n\r\n") + 4;
    const IPPMessage answer =
        IPPDecoder::decode(std::span(reinterpret_cast<const std::uint8_t*>(received.data()) + bodyAt, length - bodyAt))
            .message;
    const IPPAttributeGroup* printer = nullptr;
    for (const IPPAttributeGroup& group : answer.groups) {
        if (group.tag == IPPGroupTag::printer) printer = &group;
    }
    return printer == nullptr ? 0 : printer->attributes.size();
}

// Requests a second over one connection with `inFlight` requests unanswered at a time, or -1
// when one failed.
double round(std::uint16_t port, int requests, int inFlight) {
    try {
        const UniqueFd socket = connectTo(port);
        EncodedRequest request = encodedRequest(port);
        std::string outgoing;
        std::string received;
        std::size_t answerAt = 0;
        char chunk[65536];
        int sent = 0;
        int answered = 0;
        // Queues requests up to `upTo`, each with the next request id.
        const auto queue = [&](int upTo) {
            for (; sent < upTo; ++sent) {
                const auto id = static_cast<std::uint32_t>(sent + 1);
                for (int i = 0; i < 4; ++i) {
                    request.bytes[request.requestIDAt + static_cast<std::size_t>(i)] =
                        static_cast<char>(id >> (24 - 8 * i));
                }
                outgoing += request.bytes;
            }
        };
        const auto start = Clock::now();
        queue(std::min(requests, inFlight));
        while (answered < requests) {
            writeAll(socket.get(), outgoing);
            outgoing.clear();
            const ssize_t n = ::recv(socket.get(), chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error("connection closed");
            received.append(chunk, static_cast<std::size_t>(n));
            for (;;) {
                const std::size_t length = completeAnswer(std::string_view(received).substr(answerAt),
                                                          static_cast<std::uint32_t>(answered + 1));
                if (length == 0) break;
                answerAt += length;
                ++answered;
            }
            received.erase(0, answerAt);
            answerAt = 0;
            queue(std::min(requests, answered + inFlight));
        }
        return requests / std::chrono::duration<double>(Clock::now() - start).count();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "round on port %u: %s\n", port, error.what());
        return -1;
    }
}

// The daemon in a child process, forked before this process starts a thread; it serves until
// `stop` is closed, then ends. The child's pid.
pid_t startDaemon(const fs::path& root, int& stop) {
    int ready[2];
    int hold[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) return -1;
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        ::close(ready[0]);
        ::close(hold[1]);
        int status = 1;
        {
            bench::ServingDaemon daemon(DaemonFolders::underRoot(root));
            if (daemon.start()) {
                const char up = 'u';
                if (::write(ready[1], &up, 1) == 1) {
                    char ignored;
                    while (::read(hold[0], &ignored, 1) > 0) {
                    }
                    status = 0;
                }
                daemon.stop();
            }
        }
        ::_exit(status);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    char up = 0;
    const bool started = ::read(ready[0], &up, 1) == 1;
    ::close(ready[0]);
    stop = hold[1];
    if (!started) {
        ::close(stop);
        ::waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}

// ippeveprinter on `port`, with `bus` as its system bus.
pid_t startIppeveprinter(std::uint16_t port, const fs::path& spool, const fs::path& bus) {
    return spawn({ippeveprinter, "-p", std::to_string(port), "-r", "off", "-d", spool.string(), "-f", "application/pdf",
                  "Bench Printer"},
                 {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + bus.string()});
}

bool waitForFile(const fs::path& path) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const int requests = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const int inFlight = argc > 3 ? std::atoi(argv[3]) : 8;
    if (requests <= 0 || rounds <= 0 || inFlight <= 0) {
        std::fprintf(stderr, "usage: printer_attributes_bench [requests per round] [rounds] [requests in flight]\n");
        return 2;
    }
    if (::access(ippeveprinter, X_OK) != 0 || ::access(dbusDaemon, X_OK) != 0) {
        std::fprintf(stderr, "%s (cups-ipp-utils) or %s (dbus) is not installed\n", ippeveprinter, dbusDaemon);
        return 77;
    }

    TestFolder folder;
    const std::uint16_t ourPort = bench::writeConfiguration(folder.path());
    int stopDaemon = -1;
    const pid_t daemon = startDaemon(folder.path(), stopDaemon);
    if (daemon < 0) {
        std::fprintf(stderr, "the daemon did not start\n");
        return 1;
    }
    const std::uint16_t theirPort = testkit::freeLoopbackPort();
    fs::create_directories(folder.path() / "ippeveprinter");
    const fs::path bus = folder.path() / "bus";
    const pid_t busDaemon = spawn({dbusDaemon, "--session", "--nofork", "--address=unix:path=" + bus.string()});
    const pid_t reference = busDaemon > 0 && waitForFile(bus)
                                ? startIppeveprinter(theirPort, folder.path() / "ippeveprinter", bus)
                                : -1;
    const bool referenceUp = reference > 0 && waitForPort(theirPort);

    double ours = -1;
    double theirs = -1;
    std::size_t ourAttributes = 0;
    std::size_t theirAttributes = 0;
    if (referenceUp) {
        try {
            ourAttributes = attributesAnswered(ourPort);
            theirAttributes = attributesAnswered(theirPort);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "first answer: %s\n", error.what());
        }
    }
    double oursOneByOne = -1;
    double theirsOneByOne = -1;
    for (int r = 0; referenceUp && r < rounds; ++r) {
        theirs = std::max(theirs, round(theirPort, requests, inFlight));
        ours = std::max(ours, round(ourPort, requests, inFlight));
    }
    const int oneByOneRequests = std::max(1, requests / 4);
    for (int r = 0; referenceUp && r < rounds; ++r) {
        theirsOneByOne = std::max(theirsOneByOne, round(theirPort, oneByOneRequests, 1));
        oursOneByOne = std::max(oursOneByOne, round(ourPort, oneByOneRequests, 1));
    }

    stop(reference);
    stop(busDaemon);
    ::close(stopDaemon);
    ::waitpid(daemon, nullptr, 0);
    if (!referenceUp) {
        std::fprintf(stderr, "ippeveprinter did not start\n");
        return 1;
    }
    if (ours <= 0 || theirs <= 0) return 1;

    const double ratio = ours / theirs;
    const bool met = ratio >= goalRatio;
    std::printf("Get-Printer-Attributes, %d a round on one connection with %d in flight, best of %d rounds\n", requests,
                inFlight, rounds);
    std::printf("ippeveprinter            %10.0f requests/s  (%.1f us each, %zu attributes answered)\n", theirs,
                1e6 / theirs, theirAttributes);
    std::printf("pavlune-printerd         %10.0f requests/s  (%.1f us each, %zu attributes answered)\n", ours,
                1e6 / ours, ourAttributes);
    if (oursOneByOne > 0 && theirsOneByOne > 0) {
        std::printf("one request at a time, for information: ippeveprinter %.0f, pavlune-printerd %.0f requests/s, "
                    "ratio %.2f\n",
                    theirsOneByOne, oursOneByOne, oursOneByOne / theirsOneByOne);
    }
    std::printf("ratio %.2f; goal at least %.1f: %s\n", ratio, goalRatio, met ? "PASS" : "FAIL");
    return met ? 0 : 1;
}
