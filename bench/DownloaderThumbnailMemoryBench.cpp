// The downloader's thumbnails in memory: 500 documents with a 283x400 first-page thumbnail and 20
// with a 4000x4000 one, loaded through the real library over an in-process service. Prints the
// resident growth beside the pixel bytes the model holds (the reference) and their ratio, and the
// largest side kept. Meant for a build without sanitizers.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>

#include "AlertPresenter.h"
#include "analytics/AppAnalytics.h"
#include "api/APIClient.h"
#include "APIClientTestSupport.h"
#include "InMemoryTokenStore.h"
#include "downloader/DocumentDownloaderModel.h"
#include "account/DownloaderAccount.h"
#include "DownloaderBenchSupport.h"
#include "documents/FileIDCodec.h"
#include "FileChooser.h"
#include "library/DocumentLibrary.h"
#include "ProcessMemory.h"
#include "RunTask.h"
#include "Workspace.h"

namespace {

using pavlune::bench::Account;
using pavlune::bench::NoAlerts;
using pavlune::bench::NoFiles;
using pavlune::bench::NoWorkspace;
using pavlune::bench::png;

// Document ids run from 1 to 520. Ids up to smallCount get the small PNG and the 20 above it, 501
// to 520, get the large one, so the handler below tells them apart by id alone.
constexpr int smallCount = 500;
constexpr int largeCount = 20;

}  // namespace

// Memory is read once after the document list is loaded and again when no thumbnail is loading any
// more, and the difference is set against the pixel bytes in the model. The goals are only
// printed: the exit code is 0 whether or not they are met.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char folderName[] = "/tmp/thumbnail-bench-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(folderName);
    const std::string small = png(283, 400);
    // At four bytes a pixel, one such image decoded at full size takes 64,000,000 bytes, about 61
    // MiB, against roughly 0.45 MB for a small one. Twenty kept unscaled would dominate the
    // resident figure.
    const std::string large = png(4000, 4000);
    const std::string thumbFile = pavlune::FileIDCodec::encode("thumb/c.png");

    // Plays both the API and the storage host. A file request to the API is answered with a
    // redirect, and the request that follows reaches the storage branch. The PNGs are captured by
    // reference, so they must outlive every request.
    auto handler = [&](const pavlune::HTTPRequest& request) -> QCoro::Task<pavlune::HTTPResponse> {
        const std::string path = request.url.path().toStdString();
        if (path == "/documents") {
            pavlune::Json list = pavlune::Json::array();
            for (int id = 1; id <= smallCount + largeCount; ++id) list.push_back({{"documentID", std::to_string(id)}, {"documentVersion", 1}});
            co_return testing_support::respond(200, pavlune::Json{{"documents", list}}.dump());
        }
        if (request.url.host() == "storage.bench") {
            // After the prefix is cut, "/bucket/documents/501/..." leaves "501/...". stoi stops at
            // the slash and gives 501, which is above 500 and so selects the large image.
            const int id = std::stoi(path.substr(std::string("/bucket/documents/").size()));
            co_return testing_support::respond(200, id > smallCount ? large : small);
        }
        const std::string prefix = "/documents/";
        const std::string rest = path.substr(prefix.size());
        // A slash after the id means a file inside the document, as in "7/...", and is redirected.
        // A bare "7" falls through to the document's description.
        if (rest.find('/') != std::string::npos) {
            co_return testing_support::withHeader(testing_support::respond(302), "Location", "https://storage.bench/bucket" + path);
        }
        co_return testing_support::respond(
            200, pavlune::Json{{"documentVersion", 1},
                               {"pages", {{{"pageIndex", 0}, {"size", "210x297mm"}, {"contentPath", "content/c.pdf"},
                                           {"contentThumbnailPath", "thumb/c.png"}}}}}
                     .dump());
    };
    pavlune::DiagnosticLog log(folder / "logs");
    pavlune::APIClient api(QUrl("https://api.bench/"), std::make_shared<testing_support::ScriptedTransport>(handler),
                           std::make_shared<pavlune::InMemoryTokenStore>(
                               pavlune::AuthTokens{testing_support::makeJWT("bench"), "refresh", std::nullopt, std::nullopt}),
                           log);
    pavlune::DocumentLibrary library(api, folder / "Documents", log);
    pavlune::AppAnalytics analytics;
    Account account(library);
    NoAlerts alerts;
    NoWorkspace workspace;
    NoFiles files;
    pavlune::DocumentDownloaderModel model(account, analytics, alerts, workspace, files);
    // Runs to completion before the first memory reading, so the cost of the list stays out of the
    // growth.
    testing_support::runTask(model.reload());

    // Both encoded PNGs already exist here, so they count in the baseline and not in the growth.
    const long before = pavlune::bench::statusKiB("VmRSS");
    for (const auto& document : model.documents()) model.loadThumbnail(document);
    // One tile still loading is enough to keep the wait going. Ready and failed tiles both count
    // as finished.
    auto pending = [&] {
        for (const auto& [id, state] : model.thumbnails())
            if (state.kind == pavlune::TileState::loading) return true;
        return false;
    };
    // Loads finish through the event loop, so it has to be pumped here. Sleeping instead would
    // leave the tiles loading.
    while (pending()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    const long after = pavlune::bench::statusKiB("VmRSS");
    long long held = 0;
    int largest = 0;
    int ready = 0;
    for (const auto& [id, state] : model.thumbnails()) {
        // A null image has zero bytes and zero sides, so a failed thumbnail adds nothing to the
        // totals and shows up only as a lower ready count.
        held += state.image.sizeInBytes();
        largest = std::max({largest, state.image.width(), state.image.height()});
        ready += state.image.isNull() ? 0 : 1;
    }
    // VmRSS is in KiB, hence the factor 1024 to compare it with pixel bytes. Growth of 13 MiB over
    // 10 MiB held prints 1.30.
    const double growth = static_cast<double>(after - before) * 1024.0;
    std::printf("thumbnails ready: %d of %d\n", ready, smallCount + largeCount);
    std::printf("pixel bytes held (reference): %.1f MiB\n", static_cast<double>(held) / (1 << 20));
    std::printf("resident growth: %.1f MiB\n", growth / (1 << 20));
    std::printf("ratio: %.2f (goal <= 1.30)\n", growth / static_cast<double>(held));
    std::printf("largest side kept: %d px (goal <= %d)\n", largest, pavlune::DocumentDownloaderModel::maxThumbnailSide);
    // With an error code passed in, a failed cleanup does not throw and the printed results stand.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
