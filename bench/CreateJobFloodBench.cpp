// A flood of Create-Jobs that never send their documents, against a whole daemon in a temporary
// folder: the process's memory after the flood, and how long Get-Jobs (every attribute, no limit)
// and Get-Printer-Attributes take then, beside the same figures of the quiet daemon before it.
// Goals: the memory is back under 128 MB and Get-Jobs answers within 100 ms.
//
//     create_job_flood_bench [jobs=30000] [connections=4]
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "BenchDaemon.h"
#include "IPPStatus.h"
#include "IPPTestClient.h"
#include "PrinterDaemon.h"
#include "ProcessMemory.h"
#include "TestFolder.h"

using namespace pavlune;
using Clock = std::chrono::steady_clock;

namespace {

// Compared with a reading divided by 1024 twice over, so the limit is 128 MiB, and a figure of
// exactly 128 misses it.
constexpr double goalMegabytes = 128;
constexpr double goalMilliseconds = 100;

// The resident and peak resident memory of this process in MB, from /proc.
double memoryMB(const char* key) {
    const long kib = bench::statusKiB(key);
    // A negative reading becomes -1 instead of a tiny size, and main refuses negative sizes when
    // it judges the goal.
    return kib < 0 ? -1 : kib / 1024.0;
}

// Builds each kind of request here from a Print-Job request: it swaps the operation code and cuts
// the first group down to the attributes the operations share.
IPPMessage operation(std::uint16_t port, IPPOperation code, std::int32_t requestID, const std::string& user) {
    IPPMessage request = testkit::IPPTestClient::printJob(port, requestID, user, "flood");
    request.code = rawValue(code);
    // The cut goes by position, so it depends on the order in which printJob adds its attributes;
    // a new one placed among the first five would push the job name out.
    request.groups[0].attributes.resize(5);  // charset, language, printer-uri, user, job name
    return request;
}

IPPMessage getJobs(std::uint16_t port, std::int32_t requestID, const char* which) {
    IPPMessage request = operation(port, IPPOperation::getJobs, requestID, "");
    // Drops the user and the job name too, leaving charset, language and printer-uri before the
    // two attributes that are specific to Get-Jobs.
    request.groups[0].attributes.resize(3);
    request.groups[0].attributes.push_back(IPPAttribute::keyword("which-jobs", which));
    request.groups[0].attributes.push_back(IPPAttribute::keyword("requested-attributes", "all"));
    return request;
}

struct Answers {
    double medianMs = -1;  // -1 when any request failed
    std::size_t jobsListed = 0;
};

// The median time of `rounds` requests over one connection.
template <class Make>
Answers timeRequests(std::uint16_t port, int rounds, Make make) {
    testkit::IPPTestClient client(port);
    std::vector<double> times;
    Answers answers;
    for (int i = 0; i < rounds; ++i) {
        const auto started = Clock::now();
        const auto reply = client.send(make(i + 1), {}, bench::credentials);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        // One missing or unsuccessful reply ends the series with medianMs still -1, so a partial
        // series never yields a median.
        if (!reply.message || reply.message->code != rawValue(IPPStatus::successfulOk)) return answers;
        // The first group of a reply holds the operation attributes and a Get-Jobs reply adds one
        // group per job, so 31 groups mean 30 jobs. The last round's count stays.
        answers.jobsListed = reply.message->groups.size() - 1;
    }
    // Only the middle element has to be in its sorted place. With 21 rounds that is index 10, with
    // ten times on either side, so a few slow outliers do not move the figure.
    std::nth_element(times.begin(), times.begin() + rounds / 2, times.end());
    answers.medianMs = times[static_cast<std::size_t>(rounds / 2)];
    return answers;
}

// Busy replies are kept apart from failures because main's verdict tolerates a daemon that turns
// jobs away, but not any other answer.
struct Flood {
    int created = 0;
    int busy = 0;
    int failed = 0;
};

Flood flood(std::uint16_t port, int jobs, int connections, const std::string& user) {
    std::vector<std::future<Flood>> results;
    for (int c = 0; c < connections; ++c) {
        // The first jobs % connections workers take one job more, so the counts add up exactly: 10
        // jobs over 4 connections give 3, 3, 2 and 2.
        const int count = jobs / connections + (c < jobs % connections ? 1 : 0);
        // launch::async gives each connection a thread of its own; a deferred task would run only
        // at get(), one after another. The capture copies everything, and each worker fills its
        // own tally, so no lock is needed.
        results.push_back(std::async(std::launch::async, [=] {
            Flood part;
            testkit::IPPTestClient client(port);
            for (int i = 0; i < count; ++i) {
                // Each connection numbers its requests from its own million, so the third one
                // starts at 2,000,001. IDs stay distinct while a connection sends no more than a
                // million jobs.
                const auto reply =
                    client.send(operation(port, IPPOperation::createJob, c * 1'000'000 + i + 1, user), {}, bench::credentials);
                // Without a parsed reply the code is 0xFFFF, which equals neither status below and
                // so counts as failed.
                const auto status = reply.message ? reply.message->code : 0xFFFF;
                if (status == rawValue(IPPStatus::successfulOk)) {
                    ++part.created;
                } else if (status == rawValue(IPPStatus::serverErrorBusy)) {
                    ++part.busy;
                } else {
                    ++part.failed;
                }
            }
            return part;
        }));
    }
    Flood all;
    for (auto& result : results) {
        // get() waits for the worker and rethrows what it threw, so the sum is complete once the
        // loop ends.
        const Flood part = result.get();
        all.created += part.created;
        all.busy += part.busy;
        all.failed += part.failed;
    }
    return all;
}

struct Figures {
    double residentMB;
    Answers waitingJobs;
    Answers printer;
};

// Runs the same requests before and after the flood, so the two sets of figures compare directly.
// Memory is read last and therefore includes whatever answering the requests left resident.
Figures measure(std::uint16_t port) {
    constexpr int rounds = 21;
    Figures figures{};
    figures.waitingJobs = timeRequests(port, rounds, [&](int id) { return getJobs(port, id, "not-completed"); });
    figures.printer = timeRequests(port, rounds, [&](int id) {
        return operation(port, IPPOperation::getPrinterAttributes, id, "");
    });
    figures.residentMB = memoryMB("VmRSS");
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    const int jobs = argc > 1 ? std::atoi(argv[1]) : 30000;
    const int connections = argc > 2 ? std::atoi(argv[2]) : 4;
    // atoi gives 0 for text that is not a number, so such arguments end here as well. The check
    // also keeps flood from dividing by zero connections.
    if (jobs <= 0 || connections <= 0) {
        std::fprintf(stderr, "usage: create_job_flood_bench [jobs] [connections]\n");
        return 2;
    }
    const passwd* user = ::getpwuid(::getuid());
    if (user == nullptr) return 2;

    TestFolder folder;
    // The configuration has to be in the folder before the daemon starts on it, and the port
    // returned here is the one every client connects to.
    const std::uint16_t port = bench::writeConfiguration(folder.path(), "9a0b1c2d-3e4f-4a5b-8c6d-7e8f9a0b1c2d");
    bench::ServingDaemon daemon(DaemonFolders::underRoot(folder.path()));
    if (!daemon.start()) return 1;

    // Must come before the flood: these figures are the baseline for the ratios printed below.
    const Figures quiet = measure(port);
    const auto started = Clock::now();
    const Flood result = flood(port, jobs, connections, user->pw_name);
    const double floodSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    const Figures flooded = measure(port);
    // The high-water mark is not reset in this program, so it covers the quiet phase, the flood
    // and both measurements.
    const double peakMB = memoryMB("VmHWM");

    daemon.stop();

    // A baseline of -1 (failed) or 0 prints a ratio of 0.00 instead of a negative or infinite one.
    const auto ratio = [](double after, double before) { return before > 0 ? after / before : 0.0; };
    std::printf("%d Create-Jobs without documents over %d connection(s) in %.1f s: %d created, %d busy, %d failed\n",
                jobs, connections, floodSeconds, result.created, result.busy, result.failed);
    std::printf("%-34s %12s %12s %8s\n", "", "quiet", "after flood", "ratio");
    std::printf("%-34s %12.1f %12.1f %8.2f\n", "resident memory, MB", quiet.residentMB, flooded.residentMB,
                ratio(flooded.residentMB, quiet.residentMB));
    std::printf("%-34s %12.2f %12.2f %8.2f\n", "Get-Jobs (all attributes), ms", quiet.waitingJobs.medianMs,
                flooded.waitingJobs.medianMs, ratio(flooded.waitingJobs.medianMs, quiet.waitingJobs.medianMs));
    std::printf("%-34s %12zu %12zu\n", "  jobs listed", quiet.waitingJobs.jobsListed, flooded.waitingJobs.jobsListed);
    std::printf("%-34s %12.2f %12.2f %8.2f\n", "Get-Printer-Attributes, ms", quiet.printer.medianMs,
                flooded.printer.medianMs, ratio(flooded.printer.medianMs, quiet.printer.medianMs));
    std::printf("peak resident memory of the run: %.1f MB\n", peakMB);

    // The >= 0 tests keep a failed measurement from passing, since -1 is below both limits. The
    // peak, the busy count and the Get-Printer-Attributes times are only printed and do not affect
    // the verdict.
    const bool met = result.failed == 0 && flooded.residentMB >= 0 && flooded.residentMB < goalMegabytes &&
                     flooded.waitingJobs.medianMs >= 0 && flooded.waitingJobs.medianMs < goalMilliseconds;
    std::printf("goal under %.0f MB and Get-Jobs under %.0f ms: %s\n", goalMegabytes, goalMilliseconds,
                met ? "met" : "NOT met");
    // Status 1 also stands for a daemon that did not start, and 2 for bad arguments or a user
    // without a password entry.
    return met ? 0 : 1;
}
