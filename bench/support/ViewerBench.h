#pragma once

// The page viewer over a real PDF for the benchmarks: an in-process stand-in of the document
// service answering from one document package, the downloader's model over the real library, and
// the viewer's window offscreen, whose renders are timed until painted.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>

#include "APIClientTestSupport.h"
#include "DownloaderBenchSupport.h"
#include "HandwritingBench.h"
#include "InMemoryTokenStore.h"
#include "Json.h"
#include "LargeAllocations.h"
#include "RunTask.h"
#include "analytics/AppAnalytics.h"
#include "api/APIClient.h"
#include "documents/FileIDCodec.h"
#include "downloader/DocumentDownloaderModel.h"
#include "library/DocumentLibrary.h"
#include "print/DocumentPackage.h"
#include "ui/viewer/DocumentViewerView.h"
#include "ui/viewer/PageColumn.h"
#include "viewer/DocumentViewerModel.h"

namespace pavlune::bench::viewer {

using pavlune::DocumentViewerModel;
using pavlune::ui::DocumentViewerView;
using pavlune::ui::PageColumn;

inline double secondsOf(const QElapsedTimer& clock) { return static_cast<double>(clock.nsecsElapsed()) / 1e9; }

// As the application's main does, before the application object: offscreen, at scale 2 unless
// QT_SCALE_FACTOR says otherwise (the screen's scale is what the viewer reads for its renders'
// width).
inline void prepareEnvironment() {
    pavlune::mapLargeAllocations(pavlune::applicationLargeAllocation);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR")) qputenv("QT_SCALE_FACTOR", "2");
}

// R-exts.pdf (or the one named), or nothing with a line that says the benchmark is skipped.
inline std::optional<std::filesystem::path> benchPdf(int argc, char** argv) {
    auto pdf = pavlune::bench::rExtsPdf(argc, argv);
    if (!pdf) std::printf("SKIP: R-exts.pdf is missing (scripts/setup installs r-doc-pdf)\n");
    return pdf;
}

// The package the print pipeline uploads for `pdf` (its content and 400 px thumbnails), built in
// `folder`.
inline pavlune::DocumentPackage packageOf(const std::filesystem::path& pdf, const std::filesystem::path& folder) {
    std::filesystem::copy_file(pdf, folder / "received.pdf");
    return testing_support::runTask(pavlune::DocumentPackage::build(folder / "received.pdf", "R-exts", folder / "work",
                                                                     std::chrono::system_clock::now()));
}

// Runs the event loop, sleeping while nothing happens, until `done` holds.
inline void pumpUntil(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// The document service and its storage, answering from one document package.
struct Service {
    explicit Service(const pavlune::DocumentPackage& package) : id(std::to_string(package.documentID)) {
        pavlune::Json property = pavlune::Json::parse(package.propertyJSON);
        version = property.value("documentVersion", std::int64_t{1});
        property["documentVersion"] = version;
        propertyJSON = property.dump();
        list = pavlune::Json{{"documents", {{{"documentID", id}, {"documentVersion", version}, {"title", "R-exts"}}}}}.dump();
        for (const std::string& path : package.referencedPaths)
            files[pavlune::FileIDCodec::encode(path)] = testing_support::readFile(package.rootDirectory / path);
    }

    QCoro::Task<pavlune::HTTPResponse> answer(const pavlune::HTTPRequest& request) const {
        const std::string path = request.url.path(QUrl::FullyEncoded).toStdString();
        if (request.url.host() == "storage.bench") {
            const std::string prefix = "/bucket/documents/" + id + "/";
            const auto it = path.rfind(prefix, 0) == 0 ? files.find(path.substr(prefix.size())) : files.end();
            co_return it == files.end() ? testing_support::respond(404) : testing_support::respond(200, it->second);
        }
        if (path == "/documents") co_return testing_support::respond(200, list);
        if (path == "/documents/" + id) co_return testing_support::respond(200, propertyJSON);
        if (path.rfind("/documents/" + id + "/", 0) == 0) {
            co_return testing_support::withHeader(testing_support::respond(302), "Location",
                                                  "https://storage.bench/bucket" + path);
        }
        co_return testing_support::respond(404);
    }

    std::string id;
    std::int64_t version = 1;
    std::string propertyJSON;
    std::string list;
    std::map<std::string, std::string> files;  // file id -> bytes
};

// The downloader's model over the real library and the stand-in service, with the document listed.
struct Downloader {
    Downloader(const Service& service, const std::filesystem::path& folder)
        : log(folder / "logs"),
          api(QUrl("https://api.bench/"),
              std::make_shared<testing_support::ScriptedTransport>(
                  [&service](const pavlune::HTTPRequest& request) { return service.answer(request); }),
              std::make_shared<pavlune::InMemoryTokenStore>(
                  pavlune::AuthTokens{testing_support::makeJWT("bench"), "refresh", std::nullopt, std::nullopt}),
              log),
          library(api, folder / "Documents", log), account(library),
          model(account, analytics, alerts, workspace, files) {
        testing_support::runTask(model.reload());
    }

    pavlune::DiagnosticLog log;
    pavlune::APIClient api;
    pavlune::DocumentLibrary library;
    pavlune::bench::Account account;
    pavlune::AppAnalytics analytics;
    pavlune::bench::NoAlerts alerts;
    pavlune::bench::NoWorkspace workspace;
    pavlune::bench::NoFiles files;
    pavlune::DocumentDownloaderModel model;
};

// The opened document in a 960x680 window, its first page painted with its render. Counts the
// column's paints, so that a render can be told shown once a paint followed it.
class Viewer final : public QObject {
public:
    explicit Viewer(Downloader& downloader) : downloader_(downloader) {
        downloader_.model.open(downloader_.model.documents().front(), pavlune::AnalyticsEvent::OpenFrom::all);
        model = downloader_.model.viewer();
        view = std::make_unique<DocumentViewerView>(model, [] {});
        view->resize(960, 680);
        view->show();
        pumpUntil([this] { return model->document() || model->error(); });
        if (!model->document()) {
            std::fprintf(stderr, "the document did not load: %s\n", model->error()->c_str());
            std::exit(2);
        }
        column().viewport()->installEventFilter(this);
        connect(model.get(), &DocumentViewerModel::rendersChanged, this, [this] {
            if (!renderArrived_ && model->renders().contains(target_)) {
                renderArrived_ = true;
                paintsAtRender_ = paints_;
            }
        });
        showPage(0);
    }
    ~Viewer() override {
        view.reset();
        downloader_.model.closeViewer();
        pumpUntil([this] { return model->requested().empty(); });
    }

    PageColumn& column() const { return *view->pageColumn(); }

    // Scrolls the page's top to the top of the view and waits until its render has been painted.
    void showPage(int page) {
        target_ = page;
        renderArrived_ = model->renders().contains(page);
        paintsAtRender_ = paints_;
        column().scrollToOffset(column().pageLayout().pageRect(page).top());
        pumpUntil([this] { return renderArrived_ && paints_ > paintsAtRender_; });
    }

    // Drags the column from where it is to the page's top in `seconds`, a scroll a frame (60 a
    // second) as a hand on the scroll bar gives them, then stops there; returns the seconds from
    // the stop until the page's render was painted.
    double dragTo(int page, double seconds) {
        target_ = page;
        renderArrived_ = model->renders().contains(page);
        paintsAtRender_ = paints_;
        const double from = column().offset();
        const double to = column().pageLayout().pageRect(page).top();
        QElapsedTimer clock;
        clock.start();
        bool stopped = false;
        QTimer frames;
        QObject::connect(&frames, &QTimer::timeout, [&] {
            const double t = std::min(1.0, static_cast<double>(clock.nsecsElapsed()) / 1e9 / seconds);
            column().scrollToOffset(from + (to - from) * t);
            stopped = t >= 1;
        });
        frames.start(std::chrono::milliseconds(16));
        pumpUntil([&stopped] { return stopped; });
        frames.stop();
        clock.restart();
        pumpUntil([this] { return renderArrived_ && paints_ > paintsAtRender_; });
        return secondsOf(clock);
    }

    // The pixel bytes the viewer holds: its renders and previews.
    double heldBytes() const {
        double bytes = 0;
        for (const auto* images : {&model->renders(), &model->previews()})
            for (const auto& [page, image] : *images) bytes += static_cast<double>(image.sizeInBytes());
        return bytes;
    }

    std::shared_ptr<DocumentViewerModel> model;
    std::unique_ptr<DocumentViewerView> view;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints_;
        return QObject::eventFilter(watched, event);
    }

private:
    Downloader& downloader_;
    int target_ = 0;
    bool renderArrived_ = false;
    long paints_ = 0;
    long paintsAtRender_ = 0;
};



inline bool report(const char* name, double value, double reference, double goal, const char* unit) {
    const double ratio = value / reference;
    const bool pass = ratio <= goal;
    std::printf("%s: %.2f %s against %.2f %s, ratio %.3f (goal <= %.2f)\n%s: %s\n", name, value, unit, reference, unit,
                ratio, goal, pass ? "PASS" : "FAIL", name);
    std::fflush(stdout);
    return pass;
}

}  // namespace pavlune::bench::viewer
