// The PDF workers' queue under the viewer, over a real long PDF (R-exts.pdf, 236 pages), offscreen
// at scale 2 in a 960x680 window (renders 1640 px wide), the real viewer over the real library and
// an in-process stand-in of the service. Each figure beside its reference, with the ratio and
// PASS/FAIL:
//   a drag from the first page to the last in one second, then a stop: the stopped page's render
//   painted, against the same page's render painted on an idle worker (goal <= 1.5x);
//   a package build of a 200-page PDF while the viewer is scrolled back and forth, against the
//   same build alone (goal <= 1.3x).
// Each side is the median of five rounds, the two sides taking turns: on a shared machine one
// lucky round on either side would decide a best-of figure.
// Exit status 0 when both goals hold. Meant for a build without sanitizers.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include "HandwritingBench.h"
#include "RunTask.h"
#include "ViewerBench.h"
#include "pdfclient/PdfWorkerQueue.h"
#include "print/DocumentPackage.h"

namespace {

using namespace pavlune::bench::viewer;

constexpr int rounds = 5;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Seconds from a stop after a drag over every page to the last page's render painted.
double dragged(Downloader& downloader) {
    Viewer viewer(downloader);
    const int last = static_cast<int>(viewer.model->document()->pages().size()) - 1;
    return viewer.dragTo(last, 1.0);
}

// The same page's render painted, the worker idle: the page shown at once in a viewer opened afresh.
double idle(Downloader& downloader) {
    Viewer viewer(downloader);
    const int last = static_cast<int>(viewer.model->document()->pages().size()) - 1;
    QElapsedTimer clock;
    clock.start();
    viewer.showPage(last);
    return secondsOf(clock);
}

QCoro::Task<> finished(QCoro::Task<pavlune::DocumentPackage> build, bool& done) {
    co_await build;
    done = true;
}

// Seconds of one package build of `pdf`, the viewer (when given) scrolled back and forth meanwhile
// over a hundred pages, two seconds each way, a scroll a frame (60 a second) as a hand on the
// scroll bar gives them.
double packageBuild(const std::filesystem::path& pdf, const std::filesystem::path& work, Viewer* viewer) {
    std::filesystem::remove_all(work);
    QElapsedTimer clock;
    clock.start();
    bool done = false;
    auto build = finished(pavlune::DocumentPackage::build(pdf, "200 pages", work, std::chrono::system_clock::now()), done);
    if (!viewer) {
        pumpUntil([&done] { return done; });
    } else {
        const auto& layout = viewer->column().pageLayout();
        const double top = layout.pageRect(10).top();
        const double bottom = layout.pageRect(110).top();
        QTimer frames;
        QObject::connect(&frames, &QTimer::timeout, [&] {
            const double phase = std::fmod(secondsOf(clock) / 2.0, 2.0);
            viewer->column().scrollToOffset(top + (bottom - top) * (phase < 1 ? phase : 2 - phase));
        });
        frames.start(std::chrono::milliseconds(16));
        pumpUntil([&done] { return done; });
    }
    return secondsOf(clock);
}

}  // namespace

int main(int argc, char** argv) {
    const auto pdf = benchPdf(argc, argv);
    if (!pdf) return 0;
    prepareEnvironment();
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const std::filesystem::path folder = dir.path().toStdString();
    const Service service(packageOf(*pdf, folder));
    Downloader downloader(service, folder / "cache");
    idle(downloader);  // every file in the library's cache, both workers started

    std::vector<double> ours;
    std::vector<double> reference;
    for (int round = 0; round < rounds; ++round) {
        reference.push_back(idle(downloader));
        ours.push_back(dragged(downloader));
    }
    bool pass = report("the page stopped on after a one-second drag over every page, to its render painted, against "
                       "the same render on an idle worker",
                       median(ours) * 1e3, median(reference) * 1e3, 1.5, "ms");

    const std::filesystem::path part = folder / "200.pdf";
    const std::string cut = "qpdf --empty --pages '" + pdf->string() + "' 1-200 -- '" + part.string() + "'";
    if (std::system(cut.c_str()) != 0) {
        std::fprintf(stderr, "qpdf failed\n");
        return 2;
    }
    std::vector<double> alone;
    std::vector<double> scrolled;
    for (int round = 0; round < rounds; ++round) {
        alone.push_back(packageBuild(part, folder / "alone", nullptr));
        Viewer viewer(downloader);
        scrolled.push_back(packageBuild(part, folder / "scrolled", &viewer));
    }
    pass = report("a 200-page package built while the viewer scrolls back and forth, against the build alone",
                  median(scrolled), median(alone), 1.3, "s") &&
           pass;
    return pass ? 0 : 1;
}
