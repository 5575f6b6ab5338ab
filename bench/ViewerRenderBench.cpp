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
#include "ViewerBench.h"

namespace {

using pavlune::DocumentViewerModel;
using pavlune::ui::DocumentViewerView;
using pavlune::ui::PageColumn;
using namespace pavlune::bench::viewer;

constexpr int measuredPages = 30;
constexpr int firstMeasuredPage = 100;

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

}  // namespace

int main(int argc, char** argv) {
    prepareEnvironment();
    QApplication app(argc, argv);
    const auto pdf = benchPdf(argc, argv);
    if (!pdf) return 0;
    char folderName[] = "/tmp/viewer-render-bench-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(folderName);
    bool pass = true;
    {
        const Service service(packageOf(*pdf, folder));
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
