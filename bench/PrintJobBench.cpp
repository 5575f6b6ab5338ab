// Authenticated Print-Jobs a second, sent one after another over one connection (or over several
// at once) to a whole daemon in a temporary folder, each job stored in the spool. The reference run
// in the same process is Get-Printer-Attributes over the same connection: what HTTP and IPP cost
// without credentials and the spool. The goal is 100 Print-Jobs a second.
//
//     print_job_bench [jobs=1000] [connections=1] [document KiB=64]
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "BenchDaemon.h"
#include "IPPStatus.h"
#include "IPPTestClient.h"
#include "PrinterDaemon.h"
#include "TestFolder.h"

using namespace pavlune;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double goalJobsPerSecond = 100;

IPPMessage printerAttributesRequest(std::uint16_t port, std::int32_t requestID) {
    IPPMessage request = testkit::IPPTestClient::printJob(port, requestID, "", "");
    request.code = rawValue(IPPOperation::getPrinterAttributes);
    request.groups[0].attributes.resize(3);  // charset, language, printer-uri
    return request;
}

// Runs `perConnection(client, index, count)` on `connections` connections at once, `jobs` requests
// in all; returns the requests a second, or -1 when any failed.
template <class Send>
double measure(std::uint16_t port, int jobs, int connections, Send send) {
    const auto started = Clock::now();
    std::vector<std::future<bool>> results;
    for (int c = 0; c < connections; ++c) {
        const int count = jobs / connections + (c < jobs % connections ? 1 : 0);
        results.push_back(std::async(std::launch::async, [=] {
            testkit::IPPTestClient client(port);
            for (int i = 0; i < count; ++i) {
                if (!send(client, c * 1'000'000 + i + 1)) return false;
            }
            return true;
        }));
    }
    bool ok = true;
    for (auto& result : results) ok = result.get() && ok;
    const std::chrono::duration<double> elapsed = Clock::now() - started;
    return ok ? jobs / elapsed.count() : -1;
}

bool succeeded(const testkit::IPPTestClient::Reply& reply) {
    return reply.message && reply.message->code == rawValue(IPPStatus::successfulOk);
}

}  // namespace

int main(int argc, char** argv) {
    const int jobs = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int connections = argc > 2 ? std::atoi(argv[2]) : 1;
    const int kib = argc > 3 ? std::atoi(argv[3]) : 64;
    if (jobs <= 0 || connections <= 0 || kib < 0) {
        std::fprintf(stderr, "usage: print_job_bench [jobs] [connections] [document KiB]\n");
        return 2;
    }
    const passwd* user = ::getpwuid(::getuid());
    if (user == nullptr) return 2;
    const std::string userName = user->pw_name;

    TestFolder folder;
    const std::uint16_t port = bench::writeConfiguration(folder.path());
    bench::ServingDaemon daemon(DaemonFolders::underRoot(folder.path()));
    if (!daemon.start()) return 1;

    std::string document = "%PDF-1.4\n";
    document.resize(static_cast<std::size_t>(kib) * 1024 + document.size(), ' ');
    document += "\n%%EOF\n";

    const double reference = measure(port, jobs, connections, [&](testkit::IPPTestClient& client, int id) {
        return succeeded(client.send(printerAttributesRequest(port, id)));
    });
    const double printJobs = measure(port, jobs, connections, [&](testkit::IPPTestClient& client, int id) {
        return succeeded(client.send(testkit::IPPTestClient::printJob(port, id, userName, "bench"), document, bench::credentials));
    });
    daemon.stop();

    std::size_t spooled = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path() / "Spool")) {
        spooled += entry.path().filename() != ".incoming";
    }

    std::printf("%d requests over %d connection(s), documents of %d KiB\n", jobs, connections, kib);
    std::printf("reference: Get-Printer-Attributes  %8.1f /s\n", reference);
    std::printf("Print-Job, authenticated, spooled  %8.1f /s (%zu jobs in the spool)\n", printJobs, spooled);
    const bool met = printJobs >= goalJobsPerSecond && spooled == static_cast<std::size_t>(jobs);
    std::printf("goal %.0f Print-Jobs/s: %s\n", goalJobsPerSecond, met ? "met" : "NOT met");
    return met ? 0 : 1;
}
