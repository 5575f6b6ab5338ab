// Milliseconds per Print-Job of a 1 MB PDF sent one after another to a whole daemon in a temporary
// folder, each job on disk whole before its answer, beside the floor in the same run: a loop that
// writes the same bytes and a record the durable way with nothing else around it (document written
// and synced, moved into a new job folder, record written and synced, both folders synced, the
// job folder renamed into place). The goal is at most twice the floor.
//
//     durable_print_job_bench [jobs=100] [document KiB=1024]
//
// Run it on the disk the spool lives on (TMPDIR picks the folder), in a build without sanitizers.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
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
#include "ReceivedJob.h"
#include "SecureRandom.h"
#include "TestFolder.h"

using namespace pavlune;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr double goalRatio = 2.0;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + " failed");
}

void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        check(n > 0, "write");
        done += static_cast<std::size_t>(n);
    }
}

void syncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(fd >= 0 && ::fsync(fd) == 0, "fsync folder");
    ::close(fd);
}

// One job the durable way and nothing more: the floor of what storing a job costs on this disk.
void referenceJob(const fs::path& spool, const std::string& document, int index) {
    const fs::path upload = spool / ".incoming" / ("upload-" + std::to_string(index));
    int fd = ::open(upload.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    check(fd >= 0, "create upload");
    writeAll(fd, document);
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
    const fs::path temporary = staging / ".job.json.tmp";
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    check(fd >= 0, "create record");
    writeAll(fd, job.encode());
    check(::fdatasync(fd) == 0, "sync record");
    ::close(fd);
    check(::rename(temporary.c_str(), (staging / "job.json").c_str()) == 0, "rename record");
    syncFolder(staging);
    check(::rename(staging.c_str(), (spool / id).c_str()) == 0, "rename job");
    syncFolder(spool);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int jobs = argc > 1 ? std::atoi(argv[1]) : 100;
    const int kib = argc > 2 ? std::atoi(argv[2]) : 1024;
    if (jobs <= 0 || kib <= 0) {
        std::fprintf(stderr, "usage: durable_print_job_bench [jobs] [document KiB]\n");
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
    bench::ServingDaemon daemon(DaemonFolders::underRoot(folder.path()));
    if (!daemon.start()) return 1;

    // The floor, in a spool of its own on the same disk. The two alternate job by job and the
    // medians are compared, so that a shared machine's load falls on both alike.
    const fs::path referenceSpool = folder.path() / "Reference";
    fs::create_directories(referenceSpool / ".incoming");
    std::vector<double> floorTimes;
    std::vector<double> printTimes;
    int stored = 0;
    testkit::IPPTestClient client(port);
    for (int i = 0; i < jobs; ++i) {
        const auto referenceStart = Clock::now();
        referenceJob(referenceSpool, document, i);
        const auto printStart = Clock::now();
        const auto reply =
            client.send(testkit::IPPTestClient::printJob(port, i + 1, userName, "bench"), document, bench::credentials);
        const auto printEnd = Clock::now();
        stored += reply.message && reply.message->code == rawValue(IPPStatus::successfulOk);
        floorTimes.push_back(std::chrono::duration<double, std::milli>(printStart - referenceStart).count());
        printTimes.push_back(std::chrono::duration<double, std::milli>(printEnd - printStart).count());
    }
    const double floorMs = median(floorTimes);
    const double printMs = median(printTimes);
    daemon.stop();

    const double ratio = printMs / floorMs;
    const bool met = ratio <= goalRatio && stored == jobs;
    std::printf("%d sequential jobs of %d KiB, medians, in %s\n", jobs, kib, folder.path().c_str());
    std::printf("reference: write, sync, rename a document and a record  %8.2f ms/job\n", floorMs);
    std::printf("Print-Job through the daemon, stored durably             %8.2f ms/job (%d of %d stored)\n", printMs,
                stored, jobs);
    std::printf("ratio %.2f; goal at most %.1f: %s\n", ratio, goalRatio, met ? "met" : "NOT met");
    return met ? 0 : 1;
}
