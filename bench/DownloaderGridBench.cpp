// The downloader window's documents grid, offscreen at 960x680 over the real model and library
// and an in-process service. Each figure beside its reference, with the ratio and PASS/FAIL:
//   scrolling and painting with 2,000 documents against 20 (goal <= 1.25x);
//   a typed search character until the grid has drawn, 2,000 against 20 (goal <= 3x);
//   thumbnails asked for at the top against the tiles in view plus a row, and after a drag to
//   the end against the tiles passed (never all);
//   resident growth with 500 thumbnails shown against their pixel bytes (goal <= 1.5x).
// Exit status 0 when every goal holds. Meant for a build without sanitizers.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include "AlertPresenter.h"
#include "analytics/AppAnalytics.h"
#include "api/APIClient.h"
#include "APIClientTestSupport.h"
#include "InMemoryTokenStore.h"
#include "downloader/DocumentDownloaderModel.h"
#include "ui/downloader/DocumentDownloaderView.h"
#include "ui/downloader/DocumentGridModel.h"
#include "ui/downloader/DocumentGridView.h"
#include "account/DownloaderAccount.h"
#include "DownloaderBenchSupport.h"
#include "FileChooser.h"
#include "library/DocumentLibrary.h"
#include "ProcessMemory.h"
#include "Workspace.h"

namespace {

using pavlune::bench::Account;
using pavlune::bench::NoAlerts;
using pavlune::bench::NoFiles;
using pavlune::bench::NoWorkspace;
using pavlune::bench::png;

void pumpUntil(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A window over `count` documents whose thumbnails are `width` x `height`.
struct Window {
    Window(const std::filesystem::path& folder, int count, int width, int height)
        : image(png(width, height)), log(folder / "logs"),
          api(QUrl("https://api.bench/"),
              std::make_shared<testing_support::ScriptedTransport>(
                  [this, count](const pavlune::HTTPRequest& request) { return answer(request, count); }),
              std::make_shared<pavlune::InMemoryTokenStore>(
                  pavlune::AuthTokens{testing_support::makeJWT("bench"), "refresh", std::nullopt, std::nullopt}),
              log),
          library(api, folder / "Documents", log), account(library),
          model(account, analytics, alerts, workspace, files) {
        view = std::make_unique<pavlune::DocumentDownloaderView>(model, [](QWidget*) {});
        view->resize(960, 680);
        view->show();
        pumpUntil([this, count] { return !model.loading() && model.documents().size() == static_cast<std::size_t>(count); });
        QCoreApplication::processEvents();
    }
    ~Window() { view.reset(); }

    QCoro::Task<pavlune::HTTPResponse> answer(const pavlune::HTTPRequest& request, int count) {
        const std::string path = request.url.path().toStdString();
        if (path == "/documents") {
            pavlune::Json list = pavlune::Json::array();
            for (int id = 1; id <= count; ++id) {
                list.push_back({{"documentID", std::to_string(id)}, {"documentVersion", 1},
                                {"title", "Document " + std::to_string(id)}, {"createdTime", 1700000000 - id}});
            }
            co_return testing_support::respond(200, pavlune::Json{{"documents", list}}.dump());
        }
        if (request.url.host() == "storage.bench") co_return testing_support::respond(200, image);
        const std::string rest = path.substr(std::string("/documents/").size());
        if (rest.find('/') != std::string::npos) {
            co_return testing_support::withHeader(testing_support::respond(302), "Location", "https://storage.bench/bucket" + path);
        }
        ++thumbnailRequests;
        co_return testing_support::respond(
            200, pavlune::Json{{"documentVersion", 1},
                               {"pages", {{{"pageIndex", 0}, {"size", "210x297mm"}, {"contentPath", "content/c.pdf"},
                                           {"contentThumbnailPath", "thumb/c.png"}}}}}
                     .dump());
    }

    bool thumbnailsSettled() const {
        for (const auto& [id, state] : model.thumbnails())
            if (state.kind == pavlune::TileState::loading) return false;
        return true;
    }
    void loadAllThumbnails() {
        for (const auto& document : model.documents()) model.loadThumbnail(document);
        pumpUntil([this] { return thumbnailsSettled(); });
        QCoreApplication::processEvents();
    }
    pavlune::DocumentGridView& grid() { return *view->grid(); }

    std::string image;
    int thumbnailRequests = 0;
    pavlune::DiagnosticLog log;
    pavlune::APIClient api;
    pavlune::DocumentLibrary library;
    Account account;
    pavlune::AppAnalytics analytics;
    NoAlerts alerts;
    NoWorkspace workspace;
    NoFiles files;
    pavlune::DocumentDownloaderModel model;
    std::unique_ptr<pavlune::DocumentDownloaderView> view;
};

// Mean nanoseconds of one scroll and paint, over the same sequence of positions.
double scrollPaint(Window& window, int steps) {
    QScrollBar* bar = window.grid().verticalScrollBar();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < steps; ++i) {
        bar->setValue(static_cast<int>((static_cast<long long>(i) * 997) % (bar->maximum() + 1)));
        window.grid().viewport()->repaint();
    }
    return static_cast<double>(clock.nsecsElapsed()) / steps;
}

// Mean nanoseconds from a typed character to the grid drawn, typing "1" and erasing it.
double typedSearch(Window& window, int rounds) {
    QLineEdit* field = window.view->searchField();
    QElapsedTimer clock;
    qint64 total = 0;
    for (int i = 0; i < rounds; ++i) {
        for (const auto key : {Qt::Key_1, Qt::Key_Backspace}) {
            clock.start();
            QTest::keyClick(field, key);
            window.grid().viewport()->repaint();
            total += clock.nsecsElapsed();
        }
    }
    return static_cast<double>(total) / (2 * rounds);
}

using pavlune::bench::bestOf;

bool report(const char* name, double value, double reference, double goal, const char* unit) {
    const double ratio = value / reference;
    const bool pass = ratio <= goal;
    std::printf("%s: %.1f %s against %.1f %s, ratio %.2f (goal <= %.2f): %s\n", name, value, unit, reference, unit, ratio,
                goal, pass ? "PASS" : "FAIL");
    return pass;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    char folderName[] = "/tmp/downloader-grid-bench-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(folderName);
    bool pass = true;

    {
        // First, before the other windows leave freed memory the allocator would hand out again.
        Window window(folder / "memory", 500, 150, 200);
        QCoreApplication::processEvents();
        const long before = pavlune::bench::statusKiB("VmRSS");
        window.loadAllThumbnails();
        QScrollBar* bar = window.grid().verticalScrollBar();
        // A drag of the scroll bar to the end: the grid passes views on the way, not every tile.
        for (int value = 0;; value = std::min(bar->maximum(), value + 8 * bar->pageStep())) {
            bar->setValue(value);
            window.grid().viewport()->repaint();
            if (value == bar->maximum()) break;
        }
        const long after = pavlune::bench::statusKiB("VmRSS");
        double held = 0;
        for (const auto& [id, state] : window.model.thumbnails()) held += static_cast<double>(state.image.sizeInBytes());
        const double growth = static_cast<double>(after - before) * 1024.0;
        pass = report("resident growth with 500 thumbnails shown against their pixel bytes", growth / (1 << 20),
                      held / (1 << 20), 1.5, "MiB") && pass;
    }

    {
        // Thumbnails asked for as the user drags through 2,000 documents to the end.
        Window window(folder / "asked", 2000, 90, 120);
        pumpUntil([&] { return window.thumbnailsSettled() && !window.model.thumbnails().empty(); });
        const int inView = window.grid().indexesInView().size();
        const int row = window.grid().columns().count;
        const bool top = window.thumbnailRequests <= inView + row;
        std::printf("thumbnails asked at the top: %d, tiles in view %d plus a row of %d: %s\n", window.thumbnailRequests,
                    inView, row, top ? "PASS" : "FAIL");
        std::set<int> passed;
        QScrollBar* bar = window.grid().verticalScrollBar();
        // A drag of the scroll bar to the end: the grid passes views on the way, not every tile.
        for (int value = 0;; value = std::min(bar->maximum(), value + 8 * bar->pageStep())) {
            bar->setValue(value);
            QCoreApplication::processEvents();
            pumpUntil([&] { return window.thumbnailsSettled(); });
            for (const QModelIndex& index : window.grid().indexesInView()) passed.insert(index.row());
            if (value == bar->maximum()) break;
        }
        const bool end = window.thumbnailRequests <= static_cast<int>(passed.size()) && window.thumbnailRequests < 2000;
        std::printf("thumbnails asked after dragging to the end: %d, tiles passed %zu of 2000: %s\n", window.thumbnailRequests,
                    passed.size(), end ? "PASS" : "FAIL");
        pass = pass && top && end;
    }
    {
        Window small(folder / "small", 20, 90, 120);
        Window large(folder / "large", 2000, 90, 120);
        small.loadAllThumbnails();
        large.loadAllThumbnails();
        const double paintSmall = bestOf(5, [&] { return scrollPaint(small, 200); });
        const double paintLarge = bestOf(5, [&] { return scrollPaint(large, 200); });
        pass = report("scroll and paint, 2000 documents against 20", paintLarge / 1e3, paintSmall / 1e3, 1.25, "us") && pass;
        const double searchSmall = bestOf(5, [&] { return typedSearch(small, 10); });
        const double searchLarge = bestOf(5, [&] { return typedSearch(large, 10); });
        pass = report("typed search character to tiles drawn, 2000 documents against 20", searchLarge / 1e3,
                      searchSmall / 1e3, 3.0, "us") && pass;
    }

    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return pass ? 0 : 1;
}
