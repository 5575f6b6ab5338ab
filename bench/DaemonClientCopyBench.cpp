// The daemon client's copy of a 200 MB job through a whole daemon's link, beside `cp` of the same
// spooled file in the same run: the time of each (best of three), their ratio, and the growth of
// the process's peak memory while the client copies. Goals: within 1.5x of cp, peak growth under
// 8 MB (the copy holds one 1 MiB chunk, never the document). Meant for a build without sanitizers.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "BenchDaemon.h"
#include "printer/DaemonClient.h"
#include "PatternFile.h"
#include "ProcessMemory.h"
#include "RunTask.h"
#include "TestFolder.h"

using namespace pavlune;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t jobBytes = 200ull * 1000 * 1000;
constexpr int rounds = 3;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TestFolder folder;
    const fs::path root = folder.path() / "root";
    fs::create_directories(root);
    bench::writeConfiguration(root);
    DaemonFolders folders = DaemonFolders::underRoot(root);
    folders.linkSocket = root / "printerd.sock";
    bench::ServingDaemon daemon(folders);
    if (!daemon.start()) return 1;

    bench::writePatternFile(folder.path() / "upload.pdf", jobBytes);
    const ReceivedJob job = daemon.daemon().store().store(folder.path() / "upload.pdf", 1, "bench", "bench", ::getuid());
    const fs::path spooled = root / "Spool" / job.id / "document.pdf";

    DaemonClient client(nullptr, *folders.linkSocket, {::getuid()});
    const fs::path byClient = folder.path() / "client.pdf";
    const fs::path byCp = folder.path() / "cp.pdf";
    // Both read from the page cache and write a file that exists, every round.
    testing_support::runTask(client.copyDocument(job.id, byClient), std::chrono::minutes(5));
    const std::string cp = "cp '" + spooled.string() + "' '" + byCp.string() + "'";
    if (std::system(cp.c_str()) != 0) return 1;

    double clientBest = 1e9, cpBest = 1e9;
    long peakGrowthKB = 0;
    for (int round = 0; round < rounds; ++round) {
        bench::resetPeak();
        const long before = bench::peakKiB();
        auto start = Clock::now();
        testing_support::runTask(client.copyDocument(job.id, byClient), std::chrono::minutes(5));
        clientBest = std::min(clientBest, secondsSince(start));
        peakGrowthKB = std::max(peakGrowthKB, bench::peakKiB() - before);

        start = Clock::now();
        if (std::system(cp.c_str()) != 0) return 1;
        cpBest = std::min(cpBest, secondsSince(start));
    }
    if (fs::file_size(byClient) != jobBytes) {
        std::fprintf(stderr, "the copy has %ju bytes\n", static_cast<std::uintmax_t>(fs::file_size(byClient)));
        return 1;
    }

    const double ratio = clientBest / cpBest;
    std::printf("copyDocument of %ju bytes: %.3f s (best of %d)\n", static_cast<std::uintmax_t>(jobBytes), clientBest, rounds);
    std::printf("cp of the same file:       %.3f s (best of %d)\n", cpBest, rounds);
    std::printf("ratio: %.2f (goal: at most 1.5)\n", ratio);
    std::printf("peak memory growth while copying: %.1f MB (goal: under 8 MB)\n", peakGrowthKB / 1024.0);
    daemon.stop();
    return ratio <= 1.5 && peakGrowthKB < 8 * 1024 ? 0 : 2;
}
