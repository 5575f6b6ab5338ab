// The uploader against the stand-in service through the real transport (HTTPS): a package with
// 500 MB of content beside one with 1 MB in the same run, and the same files PUT to the same
// storage by curl, 8 at a time. Peak memory must differ by under 16 MB (files are streamed from
// disk, never held), and the uploader must take at most 1.2 times curl's time. Meant for a build
// without sanitizers.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QProcess>

#include "api/APIClient.h"
#include "FakeService.h"
#include "documents/FileIDCodec.h"
#include "InMemoryTokenStore.h"
#include "api/NetworkTransport.h"
#include "PatternFile.h"
#include "ProcessMemory.h"
#include "RunTask.h"
#include "TestFolder.h"
#include "print/DocumentUploader.h"

using namespace pavlune;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Decimal, so the large package's content is 500,000,000 bytes.
constexpr std::uint64_t megabyte = 1000 * 1000;
// Together with the content file this makes 13 files per package.
constexpr int thumbnails = 12;

// Creates the parent folders first, since the package's paths may lie in subfolders of its root.
void writeBytes(const fs::path& file, std::uint64_t size) {
    fs::create_directories(file.parent_path());
    bench::writePatternFile(file, size);
}

// The builder's layout: the content and one thumbnail per page.
DocumentPackage makePackage(const fs::path& folder, std::int64_t documentID, std::uint64_t contentBytes) {
    // The document ID also names the package's folder, so packages made in the same folder need
    // different IDs or they would overwrite each other's files.
    DocumentPackage package;
    package.documentID = documentID;
    package.rootDirectory = folder / std::to_string(documentID);
    std::vector<PageProperties> pages;
    for (int i = 0; i < thumbnails; ++i) pages.emplace_back(i, "210.0x297.0mm");
    package.properties = DocumentProperties(thumbnails, "bench", 1767225600, pages);
    package.referencedPaths.emplace_back(DocumentPackage::contentPath);
    writeBytes(package.rootDirectory / DocumentPackage::contentPath, contentBytes);
    // Every path listed in referencedPaths also gets a file on disk, as both upload and curlUpload
    // go by that list. The thumbnails add 12 x 20 kB = 240 kB, the same for each package, so only
    // the content size differs.
    for (const auto& page : pages) {
        package.referencedPaths.push_back(page.contentThumbnailPath);
        writeBytes(package.rootDirectory / page.contentThumbnailPath, 20 * 1000);
    }
    return package;
}

// curlUpload leaves peakKB at 0, because curl's memory belongs to another process. `ok` starts
// false and is set only by a run that completed.
struct Run {
    long peakKB = 0;
    double seconds = 0;
    bool ok = false;
};

Run upload(DocumentUploader& uploader, const DocumentPackage& package) {
    // Without the reset the peak would still be that of an earlier, larger upload, and the runs
    // could not be compared.
    bench::resetPeak();
    Run run;
    const auto start = Clock::now();
    try {
        DocumentUploader::FileVersions versions;
        testing_support::runTask(uploader.upload(package, versions, [](DocumentUploader::Progress) {}),
                                 std::chrono::minutes(20));
        // A return without an exception is not enough: the number of recorded versions must also
        // match the number of files, 13 here.
        run.ok = versions.all().size() == package.referencedPaths.size();
    } catch (const std::exception& error) {
        // A failed upload is reported and leaves `ok` false, but the bench goes on, so the
        // remaining figures are still printed before the final FAIL.
        std::fprintf(stderr, "upload %lld: %s\n", static_cast<long long>(package.documentID), error.what());
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.peakKB = bench::peakKiB();
    return run;
}

// curl PUTting the package's files to the storage host, 8 at a time.
Run curlUpload(const testing_support::FakeService& service, const DocumentPackage& package) {
    // --fail turns an HTTP error status into a nonzero exit code, which the check below relies on.
    // --cacert makes curl accept the service's own certificate authority.
    QStringList arguments{"--silent", "--no-progress-meter", "--show-error", "--fail", "--parallel", "--parallel-max", "8", "--cacert",
                          QString::fromStdString((service.folder() / "ca.pem").string())};
    for (const auto& path : package.referencedPaths) {
        // Goes straight to the storage path, without the redirect that the /documents/ route
        // gives. The "curl" prefix keeps these objects under a name of their own, and the encoded
        // path is escaped to fit in the URL.
        const std::string target =
            "/bucket/documents/curl" + std::to_string(package.documentID) + "/" + APIClient::escape(FileIDCodec::encode(path));
        // Each file adds its own upload, output and URL arguments, so a single curl process sends
        // all 13 and can run them in parallel.
        arguments << "--upload-file" << QString::fromStdString((package.rootDirectory / path).string()) << "--output"
                  << "/dev/null" << service.otherHostURL(target).toString();
    }
    Run run;
    QProcess curl;
    // curl's error messages go directly to the bench's own output, where they explain a failed
    // run.
    curl.setProcessChannelMode(QProcess::ForwardedChannels);
    const auto start = Clock::now();
    curl.start("curl", arguments);
    // waitForFinished is false when curl could not start or ran past 20 minutes, the same limit as
    // the uploader's. The exit status and code are looked at only once it has finished.
    run.ok = curl.waitForFinished(20 * 60 * 1000) && curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return run;
}

}  // namespace

// The environment is set before the fake service is constructed. The script path keeps a value the
// caller already exported (overwrite 0), while the log setting replaces it.
int main(int argc, char** argv) {
    ::setenv("PAVLUNE_FAKE_SERVICE", PAVLUNE_FAKE_SERVICE_SCRIPT, 0);
    ::setenv("PAVLUNE_TEST_LOGS", "1", 1);
    QCoreApplication app(argc, argv);
    testing_support::FakeService service;
    TestFolder folder;
    DiagnosticLog log(folder.path() / "logs");
    // An uploaded file is first answered with a redirect to storage, and the /bucket/ route then
    // takes its bytes. A PUT with a single segment after /documents/ gets an empty JSON object,
    // and /push a plain 200.
    service.setRoutes({{"routes",
                        {{{"method", "PUT"}, {"pattern", "/documents/[^/]+/[^/]+"},
                          {"response", {{"presign", {{"mode", "redirect"}}}}}},
                         {{"method", "PUT"}, {"prefix", "/bucket/"}, {"response", {{"storage", true}}}},
                         {{"method", "PUT"}, {"pattern", "/documents/[^/]+"}, {"response", {{"json", nlohmann::json::object()}}}},
                         {{"method", "PUT"}, {"path", "/push"}, {"response", {{"status", 200}}}}}}});

    NetworkTransport::Options options;
    // The service signs its certificate with its own authority, so the transport needs that
    // authority for the HTTPS connections to succeed.
    options.extraCACertificates = service.authority();
    auto tokens = std::make_shared<InMemoryTokenStore>(AuthTokens{"access", "refresh", std::nullopt, std::nullopt});
    APIClient client(service.baseURL(), std::make_shared<NetworkTransport>(options), tokens, log);
    DocumentUploader uploader(client, log);

    // All three packages are written before the first timed run, so creating 500 MB of test data
    // does not count towards any time.
    const DocumentPackage warm = makePackage(folder.path(), 1, 1 * megabyte);
    const DocumentPackage small = makePackage(folder.path(), 2, 1 * megabyte);
    const DocumentPackage large = makePackage(folder.path(), 3, 500 * megabyte);

    upload(uploader, warm);  // TLS, threads and buffers set up once
    // Runs before the large package, so memory that a large upload might leave resident cannot
    // raise this baseline and hide growth.
    const Run smallRun = upload(uploader, small);
    Run largeRun = upload(uploader, large);
    // The machine is shared: the best of three alternating runs of each stands for its time.
    Run curlRun = curlUpload(service, large);
    // Starts at 1 because the first run of each was made above. Alternating the two spreads a
    // change in the machine's load over both sides.
    for (int round = 1; round < 3; ++round) {
        const Run again = upload(uploader, large);
        largeRun.ok = largeRun.ok && again.ok;
        // Memory keeps the worst run and time the best: peaks of 60,000, 64,000 and 62,000 kB give
        // 64,000. A failed run may be short and win the minimum, but `ok` then stays false for
        // good.
        largeRun.peakKB = std::max(largeRun.peakKB, again.peakKB);
        largeRun.seconds = std::min(largeRun.seconds, again.seconds);
        const Run curlAgain = curlUpload(service, large);
        curlRun.ok = curlRun.ok && curlAgain.ok;
        curlRun.seconds = std::min(curlRun.seconds, curlAgain.seconds);
    }

    const long growth = largeRun.peakKB - smallRun.peakKB;
    // An uploader best of 5.5 s against 5.0 s for curl gives 1.1, within the limit of 1.2.
    const double ratio = curlRun.seconds > 0 ? largeRun.seconds / curlRun.seconds : 0;
    std::printf("1 MB package: peak %ld kB, %.2f s\n500 MB package: peak %ld kB, best of 3 %.2f s\n"
                "peak difference %ld kB\ncurl, 8 at a time: best of 3 %.2f s\nuploader / curl: %.3f\n",
                smallRun.peakKB, smallRun.seconds, largeRun.peakKB, largeRun.seconds, growth, curlRun.seconds, ratio);
    // Peaks of 40,000 and 55,000 kB differ by 15,000 and pass, while a difference of exactly
    // 16,000 does not. A negative difference passes too.
    const bool memory = growth < 16 * 1000;
    const bool time = ratio <= 1.2;
    // The figures count only if every measured upload completed. The warm-up's result is left out.
    const bool ok = smallRun.ok && largeRun.ok && curlRun.ok && memory && time;
    std::printf("%s: peak within 16 MB of the 1 MB package's (%s), time within 1.2x of curl (%s)\n", ok ? "PASS" : "FAIL",
                memory ? "yes" : "no", time ? "yes" : "no");
    return ok ? 0 : 1;
}
