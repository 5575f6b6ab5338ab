// Milliseconds per Print-Job of a 1 MB PDF sent one after another by a client in a process of its
// own, on one kept-alive connection, to a whole daemon in a temporary folder, each job on disk
// whole before its answer; beside the floor in the same run: a loop in the daemon's process that
// stores the same bytes the same durable way and does nothing else (the document written and
// synced, moved into a new job folder, the record written and synced, the job folder synced,
// renamed into place, the spool synced). The two alternate job by job; their medians are
// compared. The goal is at most 1.5 times the floor.
//
//     print_job_receive_bench [jobs=100] [document KiB=1024]
//
// Run it on the disk the spool lives on (TMPDIR picks the folder), in a build without sanitizers.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchDaemon.h"
#include "IPPStatus.h"
#include "IPPTestClient.h"
#include "PrinterDaemon.h"
#include "ReceivedJob.h"
#include "SecureRandom.h"
#include "TestFolder.h"

using namespace pavlune;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr double goalRatio = 1.5;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + " failed");
}

void writeAll(int fd, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        check(n > 0, "write");
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

bool readAll(int fd, void* data, std::size_t size) {
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void syncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(fd >= 0 && ::fsync(fd) == 0, "fsync folder");
    ::close(fd);
}

// One job stored the durable way and nothing more: the floor of what storing a job costs here.
void referenceJob(const fs::path& spool, const std::string& document, int index) {
    const fs::path upload = spool / ".incoming" / ("upload-" + std::to_string(index));
    int fd = ::open(upload.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    check(fd >= 0, "create upload");
    writeAll(fd, document.data(), document.size());
    check(::fdatasync(fd) == 0, "sync document");
    ::close(fd);

    const std::string id = randomUUID();
    const fs::path staging = spool / (".staging-" + id);
    check(::mkdir(staging.c_str(), 0700) == 0, "mkdir");
    check(::rename(upload.c_str(), (staging / "document.pdf").c_str()) == 0, "move document");
    const ReceivedJob job{.id = id,
                         .ippJobID = index,
                         .title = "reference",
                         .userName = "bench",
                         .uid = 0,
                         .receivedAt = std::chrono::system_clock::now(),
                         .documentBytes = static_cast<std::int64_t>(document.size())};
    const std::string record = job.encode();
    fd = ::open((staging / "job.json").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    check(fd >= 0, "create record");
    writeAll(fd, record.data(), record.size());
    check(::fdatasync(fd) == 0, "sync record");
    ::close(fd);
    syncFolder(staging);
    check(::rename(staging.c_str(), (spool / id).c_str()) == 0, "rename job");
    syncFolder(spool);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// What the client process answers for each job it is asked to send.
struct ClientResult {
    double milliseconds = 0;
    int stored = 0;  // 1 when the daemon answered successful-ok
};

// The client process: one connection, opened at the first job; a job for every byte read from
// `commands`, its round trip written to `results`. Never returns.
[[noreturn]] void runClient(int commands, int results, std::uint16_t port, const std::string& userName,
                            const std::string& document) {
    int status = 0;
    try {
        std::optional<testkit::IPPTestClient> client;
        char command = 0;
        for (int index = 1; readAll(commands, &command, 1); ++index) {
            if (!client) client.emplace(port);
            const IPPMessage request = testkit::IPPTestClient::printJob(port, index, userName, "bench");
            const auto start = Clock::now();
            const auto reply = client->send(request, document, bench::credentials);
            const auto end = Clock::now();
            ClientResult result{std::chrono::duration<double, std::milli>(end - start).count(),
                                reply.message && reply.message->code == rawValue(IPPStatus::successfulOk)};
            writeAll(results, &result, sizeof result);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "client: %s\n", error.what());
        status = 1;
    }
    ::_exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    const int jobs = argc > 1 ? std::atoi(argv[1]) : 100;
    const int kib = argc > 2 ? std::atoi(argv[2]) : 1024;
    if (jobs <= 0 || kib <= 0) {
        std::fprintf(stderr, "usage: print_job_receive_bench [jobs] [document KiB]\n");
        return 2;
    }
    const passwd* user = ::getpwuid(::getuid());
    if (user == nullptr) return 2;
    const std::string userName = user->pw_name;

    std::string document = "%PDF-1.4\n";
    document.resize(static_cast<std::size_t>(kib) * 1024 - 7, ' ');
    document += "\n%%EOF\n";

    TestFolder folder;
    const std::uint16_t port = bench::writeConfiguration(folder.path());

    // The client is forked before the daemon starts any thread.
    int commandPipe[2];
    int resultPipe[2];
    if (::pipe2(commandPipe, O_CLOEXEC) != 0 || ::pipe2(resultPipe, O_CLOEXEC) != 0) return 1;
    const pid_t child = ::fork();
    if (child < 0) return 1;
    if (child == 0) {
        ::close(commandPipe[1]);
        ::close(resultPipe[0]);
        runClient(commandPipe[0], resultPipe[1], port, userName, document);
    }
    ::close(commandPipe[0]);
    ::close(resultPipe[1]);

    bench::ServingDaemon daemon(DaemonFolders::underRoot(folder.path()));
    bool ran = daemon.start();

    const fs::path referenceSpool = folder.path() / "Reference";
    fs::create_directories(referenceSpool / ".incoming");
    std::vector<double> floorTimes;
    std::vector<double> printTimes;
    int stored = 0;
    for (int i = 0; ran && i < jobs; ++i) {
        const auto referenceStart = Clock::now();
        referenceJob(referenceSpool, document, i);
        floorTimes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - referenceStart).count());
        ClientResult result;
        const char go = 'j';
        writeAll(commandPipe[1], &go, 1);
        if (!readAll(resultPipe[0], &result, sizeof result)) {
            std::fprintf(stderr, "the client process ended early\n");
            ran = false;
            break;
        }
        printTimes.push_back(result.milliseconds);
        stored += result.stored;
    }
    ::close(commandPipe[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    daemon.stop();
    if (!ran || printTimes.empty()) return 1;

    const double floorMs = median(floorTimes);
    const double printMs = median(printTimes);
    const double ratio = printMs / floorMs;
    const bool met = ratio <= goalRatio && stored == jobs;
    std::printf("%d sequential jobs of %d KiB, medians, in %s\n", jobs, kib, folder.path().c_str());
    std::printf("floor: the same bytes stored durably in a loop (4 syncs, 2 renames)  %8.2f ms/job\n", floorMs);
    std::printf("Print-Job from another process, kept-alive connection              %8.2f ms/job (%d of %d stored)\n",
                printMs, stored, jobs);
    std::printf("ratio %.2f; goal at most %.1f: %s\n", ratio, goalRatio, met ? "PASS" : "FAIL");
    return met ? 0 : 1;
}
