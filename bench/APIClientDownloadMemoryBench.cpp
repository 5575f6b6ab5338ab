// Peak memory of the process while the document-service client downloads a file from storage
// through the real transport (HTTPS, the stand-in service): a 256 MiB file against a 1 MiB
// reference in the same run. The peaks must differ by under 16 MiB: the body goes to disk as it
// arrives and is never held in memory. Meant for a build without sanitizers.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "api/APIClient.h"
#include "FakeService.h"
#include "InMemoryTokenStore.h"
#include "api/NetworkTransport.h"
#include "PatternFile.h"
#include "ProcessMemory.h"
#include "RunTask.h"
#include "TestFolder.h"

using namespace pavlune;
namespace fs = std::filesystem;

namespace {

struct Run {
    long peakKB = 0;
    std::uint64_t bytes = 0;
    bool ok = false;
};

Run download(APIClient& client, const std::string& name, const fs::path& folder) {
    bench::resetPeak();
    Run run;
    try {
        DownloadedFile file = testing_support::runTask(
            client.downloadDocumentFile("7", name, std::nullopt, folder / name), std::chrono::minutes(10));
        file.place();
        run.bytes = fs::file_size(folder / name);
        run.ok = true;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), error.what());
    }
    run.peakKB = bench::peakKiB();
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("PAVLUNE_FAKE_SERVICE", PAVLUNE_FAKE_SERVICE_SCRIPT, 0);
    ::setenv("PAVLUNE_TEST_LOGS", "1", 1);
    QCoreApplication app(argc, argv);
    testing_support::FakeService service;
    TestFolder folder;
    DiagnosticLog log(folder.path());

    constexpr std::uint64_t mib = 1024 * 1024;
    bench::writePatternFile(service.objectFile("/bucket/documents/7/small.bin"), 1 * mib);
    bench::writePatternFile(service.objectFile("/bucket/documents/7/large.bin"), 256 * mib);
    bench::writePatternFile(service.objectFile("/bucket/documents/7/warm.bin"), 1 * mib);
    service.setRoutes({{"routes",
                        {{{"prefix", "/documents/7/"}, {"response", {{"presign", {{"mode", "redirect"}}}}}},
                         {{"prefix", "/bucket/"}, {"response", {{"storage", true}}}}}}});

    NetworkTransport::Options options;
    options.extraCACertificates = service.authority();
    auto tokens = std::make_shared<InMemoryTokenStore>(AuthTokens{"access", "refresh", std::nullopt, std::nullopt});
    APIClient client(service.baseURL(), std::make_shared<NetworkTransport>(options), tokens, log);

    download(client, "warm.bin", folder.path());  // TLS, threads and buffers set up once
    const Run small = download(client, "small.bin", folder.path());
    const Run large = download(client, "large.bin", folder.path());
    const long growth = large.peakKB - small.peakKB;
    std::printf("1 MiB download: %llu bytes, peak %ld kB\n256 MiB download: %llu bytes, peak %ld kB\n"
                "difference %ld kB, ratio %.3f\n",
                static_cast<unsigned long long>(small.bytes), small.peakKB,
                static_cast<unsigned long long>(large.bytes), large.peakKB, growth,
                small.peakKB > 0 ? static_cast<double>(large.peakKB) / static_cast<double>(small.peakKB) : 0.0);
    const bool ok = small.ok && large.ok && small.bytes == mib && large.bytes == 256 * mib && growth < 16 * 1024;
    std::printf("%s: a 256 MiB download raises the peak by under 16 MiB over a 1 MiB one\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
