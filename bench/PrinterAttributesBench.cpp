// Get-Printer-Attributes a second from a whole daemon in a process of its own, beside CUPS's
// ippeveprinter (cups-ipp-utils) on the same machine in the same run: the same client sends the
// same request one after another on one kept-alive connection to each, in alternating rounds; the
// best round of each is compared. The goal is at least twice ippeveprinter's rate.
//
//     printer_attributes_bench [requests per round=2000] [rounds=5]
//
// ippeveprinter will not start without a D-Bus system bus for its service announcements, even
// with them turned off: it is given a private bus (dbus-daemon), on which nothing answers.
//
// Meant for a build without sanitizers. Exits 77 when ippeveprinter or dbus-daemon is missing.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchDaemon.h"
#include "IPPStatus.h"
#include "IPPTestClient.h"
#include "PrinterDaemon.h"
#include "TestFolder.h"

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
    IPPMessage request = testing::IPPTestClient::printJob(port, requestID, "bench", "");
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

bool canConnect(std::uint16_t port) {
    try {
        testing::IPPTestClient probe(port);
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

// Requests a second over one connection, or -1 when one failed.
double round(std::uint16_t port, int requests) {
    try {
        testing::IPPTestClient client(port);
        const auto start = Clock::now();
        for (int i = 1; i <= requests; ++i) {
            const auto reply = client.send(attributesRequest(port, i));
            if (!reply.message || reply.message->code != rawValue(IPPStatus::successfulOk)) return -1;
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
    const int requests = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (requests <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: printer_attributes_bench [requests per round] [rounds]\n");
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
    const std::uint16_t theirPort = testing::freeLoopbackPort();
    fs::create_directories(folder.path() / "ippeveprinter");
    const fs::path bus = folder.path() / "bus";
    const pid_t busDaemon = spawn({dbusDaemon, "--session", "--nofork", "--address=unix:path=" + bus.string()});
    const pid_t reference = busDaemon > 0 && waitForFile(bus)
                                ? startIppeveprinter(theirPort, folder.path() / "ippeveprinter", bus)
                                : -1;
    const bool referenceUp = reference > 0 && waitForPort(theirPort);

    double ours = -1;
    double theirs = -1;
    for (int r = 0; referenceUp && r < rounds; ++r) {
        theirs = std::max(theirs, round(theirPort, requests));
        ours = std::max(ours, round(ourPort, requests));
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
    std::printf("Get-Printer-Attributes, %d a round on one connection, best of %d rounds\n", requests, rounds);
    std::printf("ippeveprinter            %10.0f requests/s  (%.1f us each)\n", theirs, 1e6 / theirs);
    std::printf("pavlune-printerd         %10.0f requests/s  (%.1f us each)\n", ours, 1e6 / ours);
    std::printf("ratio %.2f; goal at least %.1f: %s\n", ratio, goalRatio, met ? "PASS" : "FAIL");
    return met ? 0 : 1;
}
