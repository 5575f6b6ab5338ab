// The page viewer over a real long PDF (R-exts.pdf, 236 pages), offscreen at scale 2 in a 960x680
// window, so pages are 820 pt wide and renders 1640 px: the real viewer model and view over the
// real library, whose service is an in-process stand-in serving the document package the print
// pipeline builds from that PDF. Each figure beside its reference, with the ratio and PASS/FAIL:
//   a page coming into view until its render is painted, 30 pages, against awaiting the
//   library's pagePreview then renderPage for the same pages (goal <= 1.15x; best of 5 rounds,
//   the two sides taking turns);
//   painting the column while scrolling over six renders (the window's frame after each scroll,
//   less the scroll bar's repaint, which is printed apart) against QPainter::drawImage of the
//   same images into an image of the viewport's size (goal <= 1.5x);
//   resident growth after scrolling all 236 pages against the pixel bytes the viewer came to hold
//   meanwhile, six renders and the previews (goal <= 1.3x).
// Exit status 0 when every goal holds. Meant for a build without sanitizers.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <QApplication>
#include <QBackingStore>
#include <QElapsedTimer>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QWindow>

#include "LargeAllocations.h"
#include "analytics/AppAnalytics.h"
#include "api/APIClient.h"
#include "APIClientTestSupport.h"
#include "InMemoryTokenStore.h"
#include "downloader/DocumentDownloaderModel.h"
#include "viewer/DocumentViewerModel.h"
#include "ui/viewer/DocumentViewerView.h"
#include "documents/FileIDCodec.h"
#include "DownloaderBenchSupport.h"
#include "HandwritingBench.h"
#include "Json.h"
#include "library/DocumentLibrary.h"
#include "ui/viewer/PageColumn.h"
#include "print/DocumentPackage.h"
#include "ProcessMemory.h"
#include "RunTask.h"

namespace {

using pavlune::DocumentViewerModel;
using pavlune::ui::DocumentViewerView;
using pavlune::ui::PageColumn;

constexpr int measuredPages = 30;
constexpr int firstMeasuredPage = 100;

// Runs the event loop, sleeping while nothing happens, until `done` holds.
void pumpUntil(const std::function<bool()>& done) {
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

double secondsOf(const QElapsedTimer& clock) { return static_cast<double>(clock.nsecsElapsed()) / 1e9; }

// Seconds from scrolling each measured page into view to its render painted, in a viewer opened
// afresh (no previews held).
double viewerPages(Downloader& downloader) {
    Viewer viewer(downloader);
    QElapsedTimer clock;
    clock.start();
    for (int page = firstMeasuredPage; page < firstMeasuredPage + measuredPages; ++page) viewer.showPage(page);
    return secondsOf(clock);
}

// Seconds of awaiting the library's preview then render of each measured page, one after another.
double libraryPages(Downloader& downloader, const pavlune::ServerDocument& document, std::int64_t pixelWidth) {
    QElapsedTimer clock;
    clock.start();
    for (int page = firstMeasuredPage; page < firstMeasuredPage + measuredPages; ++page) {
        const pavlune::ServerPage& server = document.pages()[static_cast<std::size_t>(page)];
        const auto preview = testing_support::runTask(downloader.library.pagePreview(document, server));
        const auto render = testing_support::runTask(downloader.library.renderPage(document, server, pixelWidth));
        if (!preview || !render) {
            std::fprintf(stderr, "page %d gave no image\n", page);
            std::exit(2);
        }
    }
    return secondsOf(clock);
}

// The scroll offsets of one sweep down and back over the pages that have renders, in pt.
std::vector<double> sweep(const Viewer& viewer) {
    const auto& renders = viewer.model->renders();
    const auto& layout = viewer.column().pageLayout();
    const double top = layout.pageRect(renders.begin()->first).top();
    const double bottom = layout.pageRect(renders.rbegin()->first).bottom() - viewer.column().viewport()->height();
    std::vector<double> offsets;
    for (double offset = top; offset <= bottom; offset += 37) offsets.push_back(offset);
    for (double offset = bottom; offset >= top; offset -= 37) offsets.push_back(offset);
    return offsets;
}

// Times the paints of every widget but the column's viewport (the scroll bar and what lies under
// it): each such paint event is dispatched again from here, inside the window's repaint, and timed.
class OtherPaints final : public QObject {
public:
    explicit OtherPaints(QWidget* viewport) : viewport_(viewport) { qApp->installEventFilter(this); }
    ~OtherPaints() override { qApp->removeEventFilter(this); }

    double seconds = 0;
    int columnPaints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || inside_) return false;
        if (watched == viewport_) {
            ++columnPaints;
            return false;
        }
        inside_ = true;
        QElapsedTimer clock;
        clock.start();
        QCoreApplication::sendEvent(watched, event);
        seconds += secondsOf(clock);
        inside_ = false;
        return true;
    }

private:
    QWidget* viewport_;
    bool inside_ = false;
};

struct Frames {
    double column = 0;  // mean seconds of a frame without the other widgets' paints
    double whole = 0;   // mean seconds of a scroll and the window's repaint
};

// One sweep of scrolls, each painted at once as the window does it: the column's paint, and
// whatever the window does for it (moving the pixels already shown, flushing).
Frames columnPaint(Viewer& viewer, const std::vector<double>& offsets) {
    OtherPaints others(viewer.column().viewport());
    QElapsedTimer clock;
    clock.start();
    for (const double offset : offsets) {
        viewer.column().scrollToOffset(offset);
        // The window's next frame: what the scroll left to paint, painted and flushed.
        QCoreApplication::sendPostedEvents(viewer.view.get(), QEvent::UpdateRequest);
    }
    const double whole = secondsOf(clock);
    if (others.columnPaints != static_cast<int>(offsets.size())) {
        std::fprintf(stderr, "%d paints of the column for %zu scrolls\n", others.columnPaints, offsets.size());
        std::exit(2);
    }
    // The passes it scheduled, outside the time.
    QCoreApplication::processEvents();
    const auto n = static_cast<double>(offsets.size());
    return {(whole - others.seconds) / n, whole / n};
}

// Mean seconds of drawing, for each offset, the renders in view at their device-pixel places
// into one image of the viewport's device size and the window's pixel format.
double plainDraw(const Viewer& viewer, const std::vector<double>& offsets, QImage& target) {
    const auto& layout = viewer.column().pageLayout();
    const double ratio = viewer.column().viewport()->devicePixelRatioF();
    QElapsedTimer clock;
    clock.start();
    for (const double offset : offsets) {
        QPainter painter(&target);
        const auto range = layout.visible(offset, viewer.column().viewport()->height());
        for (int page = range.first; page < range.last; ++page) {
            const QRectF frame = layout.pageRect(page).translated(0, -offset);
            painter.drawImage(QPointF(std::round(frame.left() * ratio), std::round(frame.top() * ratio)),
                              viewer.model->renders().at(page));
        }
    }
    return secondsOf(clock) / static_cast<double>(offsets.size());
}

using pavlune::bench::bestOf;

bool report(const char* name, double value, double reference, double goal, const char* unit) {
    const double ratio = value / reference;
    const bool pass = ratio <= goal;
    std::printf("%s: %.2f %s against %.2f %s, ratio %.3f (goal <= %.2f)\n%s: %s\n", name, value, unit, reference, unit,
                ratio, goal, pass ? "PASS" : "FAIL", name);
    std::fflush(stdout);
    return pass;
}

}  // namespace

int main(int argc, char** argv) {
    // As the application's main does.
    pavlune::mapLargeAllocations(pavlune::applicationLargeAllocation);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The screen's scale is what the viewer reads for its renders' width.
    if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR")) qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    const auto pdf = pavlune::bench::rExtsPdf(argc, argv);
    if (!pdf) {
        std::printf("SKIP: R-exts.pdf is missing (scripts/setup installs r-doc-pdf)\n");
        return 0;
    }
    char folderName[] = "/tmp/viewer-render-bench-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(folderName);
    bool pass = true;
    {
        // The package the print pipeline uploads for this PDF: its content and 400 px thumbnails.
        std::filesystem::copy_file(*pdf, folder / "received.pdf");
        const auto package = pavlune::DocumentPackage::build(folder / "received.pdf", "R-exts", folder / "work",
                                                             std::chrono::system_clock::now());
        const Service service(package);
        Downloader downloader(service, folder / "cache");

        {
            // First, before the other measures leave freed memory the allocator would hand out again.
            Viewer viewer(downloader);
            const int pages = static_cast<int>(viewer.model->document()->pages().size());
            std::printf("pages: %d, page width %.0f pt, renders %lld px at scale %.2f\n", pages,
                        viewer.column().pageLayout().pageWidth(),
                        static_cast<long long>(viewer.column().pageLayout().pixelWidth()),
                        viewer.column().devicePixelRatioF());
            const double heldBefore = viewer.heldBytes();
            const long before = pavlune::bench::statusKiB("VmRSS");
            for (int page = 1; page < pages; ++page) viewer.showPage(page);
            const long after = pavlune::bench::statusKiB("VmRSS");
            const double held = viewer.heldBytes() - heldBefore;
            std::printf("held after all pages: %zu renders, %zu previews\n", viewer.model->renders().size(),
                        viewer.model->previews().size());
            pass = report("resident growth after scrolling every page against the pixel bytes held",
                          static_cast<double>(after - before) / 1024.0, held / (1 << 20), 1.3, "MiB") && pass;
#if defined(__GLIBC__)
            // Not the measure: how much of the growth is memory freed but kept by the C library.
            malloc_trim(0);
            std::printf("(after malloc_trim: growth %.2f MiB)\n",
                        static_cast<double>(pavlune::bench::statusKiB("VmRSS") - before) / 1024.0);
#endif
        }

        // Every file is in the library's cache by now: both sides below draw, neither downloads.
        std::optional<pavlune::ServerDocument> document;
        std::int64_t pixelWidth = 0;
        {
            // The six most recent renders, for painting.
            Viewer viewer(downloader);
            document = viewer.model->document();
            pixelWidth = viewer.column().pageLayout().pixelWidth();
            for (int page = firstMeasuredPage; page < firstMeasuredPage + 6; ++page) viewer.showPage(page);
            const std::vector<double> offsets = sweep(viewer);
            const double ratio = viewer.column().viewport()->devicePixelRatioF();
            QImage::Format format = QImage::Format_RGB32;
            if (QBackingStore* store = viewer.view->window()->backingStore())
                if (store->paintDevice() && store->paintDevice()->devType() == QInternal::Image)
                    format = static_cast<QImage*>(store->paintDevice())->format();
            QImage target(viewer.column().viewport()->size() * ratio, format);
            target.fill(Qt::gray);
            Frames ours{1e300, 1e300};
            for (int run = 0; run < 5; ++run) {
                const Frames frames = columnPaint(viewer, offsets);
                ours.column = std::min(ours.column, frames.column);
                ours.whole = std::min(ours.whole, frames.whole);
            }
            const double reference = bestOf(5, [&] { return plainDraw(viewer, offsets, target); });
            std::printf("painting over %zu renders of %dx%d px, %zu positions, into %dx%d px (format %d)\n",
                        viewer.model->renders().size(), viewer.model->renders().begin()->second.width(),
                        viewer.model->renders().begin()->second.height(), offsets.size(), target.width(),
                        target.height(), static_cast<int>(format));
            std::printf("(a whole frame, with the scroll bar's repaint: %.2f ms)\n", ours.whole * 1e3);
            pass = report("painting the column while scrolling against drawing its renders", ours.column * 1e3,
                          reference * 1e3, 1.5, "ms a frame") && pass;
        }

        double ours = 1e300;
        double reference = 1e300;
        for (int round = 0; round < 5; ++round) {
            reference = std::min(reference, libraryPages(downloader, *document, pixelWidth));
            ours = std::min(ours, viewerPages(downloader));
        }
        pass = report("30 pages from coming into view to their render painted against the library's preview and render",
                      ours * 1e3 / measuredPages, reference * 1e3 / measuredPages, 1.15, "ms a page") && pass;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return pass ? 0 : 1;
}
