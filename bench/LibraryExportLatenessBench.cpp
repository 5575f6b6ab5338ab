// The main thread during a 50-page export with handwriting through the document library (the
// service a scripted stand-in in this process): how late a 10 ms timer on the main thread ever
// was, beside the same timer over an idle event loop for as long, in the same run. Goal: the
// export's worst lateness at most 50 ms. Meant for a build without sanitizers.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include "APIClientTestSupport.h"
#include "DiagnosticLog.h"
#include "LatenessProbe.h"
#include "Json.h"
#include "RunTask.h"
#include "api/APIClient.h"
#include "InMemoryTokenStore.h"
#include "async/Sleep.h"
#include "documents/FileIDCodec.h"
#include "library/DocumentLibrary.h"

using namespace pavlune;
using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Each stroke has `points` points with x and y as fractions of the page. x climbs from 0.05 and
// stays below 0.95; y scatters by a modulus, so no random source is needed and every run gets the
// same bytes. Stroke 1, point 2 gives (37 + 22) % 100 = 59, so y = 0.05 + 0.9 * 0.59 = 0.581.
std::string strokeFile(int strokes, int points) {
    Json list = Json::array();
    for (int s = 0; s < strokes; ++s) {
        Json line = Json::array();
        for (int p = 0; p < points; ++p)
            line.push_back({{"x", 0.05 + 0.9 * p / points}, {"y", 0.05 + 0.9 * ((s * 37 + p * 11) % 100) / 100.0}});
        list.push_back({{"argb", -16777216}, {"radius", 0.002}, {"points", line}});
    }
    return Json{{"coordinateSystem", "normalized-page"}, {"strokes", list}}.dump();
}

std::string contentPdf(const fs::path& file) {
    {
        // The inner block destroys the painter and then the writer before the file is read back,
        // since the PDF is complete only once painting has ended.
        QPdfWriter writer(QString::fromStdString(file.string()));
        QPainter painter(&writer);
        for (int page = 0; page < 3; ++page) {
            // The writer starts on its first page, so a new one is begun only from the second on.
            if (page) writer.newPage();
            painter.drawText(100, 100, QString("Page %1").arg(page + 1));
        }
    }
    return readFile(file);
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    // Declared before the log and the library, so the folder is removed only after both are gone.
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    const std::string storageHost = "storage.bench.example";

    std::map<std::string, std::string> storage;
    // Keys must equal the fully encoded path the transport sees after its redirect:
    // "/documents/7/<encoded>" gains "/bucket" in front.
    const auto storageKey = [](const std::string& path) {
        return "/bucket/documents/7/" + FileIDCodec::encode(path);
    };
    storage[storageKey("content/content.pdf")] = contentPdf(root / "content.pdf");
    const std::string strokes = strokeFile(60, 200);
    Json pages = Json::array();
    // All 50 pages carry the same strokes, but each under its own path. The three PDF pages are
    // reused in turn: page index 4 takes location 1.
    for (int i = 0; i < 50; ++i) {
        const std::string path = "hw/p" + std::to_string(i) + ".json";
        storage[storageKey(path)] = strokes;
        pages.push_back({{"pageIndex", i}, {"size", "215.9x279.4mm"}, {"contentPath", "content/content.pdf"},
                         {"locationInContent", i % 3}, {"handwritePath", path}});
    }
    const std::string property = Json{{"title", "Report"}, {"documentVersion", 3}, {"pages", pages}}.dump();

    // Captures by reference, so the storage map and the property text must outlive the transport's
    // last request.
    auto transport = std::make_shared<ScriptedTransport>([&](const HTTPRequest& request) -> QCoro::Task<HTTPResponse> {
        const std::string path = request.url.path(QUrl::FullyEncoded).toStdString();
        if (request.url.host().toStdString() == storageHost) {
            const auto it = storage.find(path);
            co_return it == storage.end() ? respond(404) : respond(200, it->second);
        }
        if (path == "/documents/7") co_return respond(200, property);
        // rfind from position 0 tests for a prefix.
        if (path.rfind("/documents/7/", 0) == 0)
            co_return withHeader(respond(302), "Location", "https://" + storageHost + "/bucket" + path);
        co_return respond(404);
    });
    DiagnosticLog log(root / "logs");
    APIClient client(QUrl("https://api.bench.example/"), transport,
                     std::make_shared<InMemoryTokenStore>(AuthTokens{makeJWT("account-a"), "refresh", std::nullopt, std::nullopt}),
                     log);
    DocumentLibrary library(client, root / "cache", log);

    DocumentSummary summary;
    summary.id = "7";
    summary.version = 3;
    double exportWorst = 0;
    double seconds = 0;
    {
        // The probe lives only in this block, so its worst value covers the export and not the
        // setup above.
        LatenessProbe probe;
        const auto start = std::chrono::steady_clock::now();
        runTask(library.exportPDF(summary, root / "out.pdf"), std::chrono::minutes(10));
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        exportWorst = static_cast<double>(probe.worst().count());
    }
    double idleWorst = 0;
    {
        LatenessProbe probe;
        // Waits as long as the export took, cut to whole milliseconds (2.3456 s becomes 2345), so
        // both timers have equal time to be late.
        runTask(sleepFor(std::chrono::milliseconds(static_cast<long>(seconds * 1000))), std::chrono::minutes(10));
        idleWorst = static_cast<double>(probe.worst().count());
    }
    std::printf("50-page export (%.1f s): worst lateness %.1f ms; idle loop for as long: %.1f ms; ratio %.2f (goal: export <= 50 ms)\n",
                seconds, exportWorst, idleWorst, idleWorst > 0 ? exportWorst / idleWorst : 0.0);
    // Only the export's lateness decides the exit code, with exactly 50 ms still passing; the idle
    // figure and ratio are just printed.
    return exportWorst <= 50 ? 0 : 1;
}
