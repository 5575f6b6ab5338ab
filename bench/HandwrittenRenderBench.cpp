// Full page renders with handwriting: every page of R-exts.pdf (236 pages) at 400 pixels, the
// content PDF opened for each page as the library does, with three strokes on each, against
// `pdftoppm -png -scale-to 400` drawing the same pages. Renders run on the thread pool, as in the
// library. CPU time, best of 3 each. Goal: at most
// the reference's time. Meant for a build without sanitizers.
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QImage>
#include <QPdfDocument>
#include <QSemaphore>
#include <QtConcurrent/QtConcurrentRun>
#include <QTemporaryDir>

#include "HandwritingBench.h"
#include "documents/ServerPage.h"
#include "library/HandwriteFile.h"
#include "library/HandwrittenPages.h"
#include "pdf/PdfFile.h"

using namespace pavlune;

namespace {

// Runs work on the pool and blocks until it is done, without the blocking waits of QFuture: they
// run a task not yet picked up on the waiting thread, outside the pool, where Qt spreads image
// work over every pool thread. The library awaits instead, so its renders stay on a pool thread.
template <typename Work>
auto onPool(Work work) {
    QSemaphore done;
    auto future = QtConcurrent::run([&] {
        auto result = work();
        done.release();
        return result;
    });
    done.acquire();
    return future.result();
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const auto pdf = bench::rExtsPdf(argc, argv);
    if (!pdf) {
        std::printf("SKIP: R-exts.pdf is missing (scripts/setup installs r-doc-pdf)\n");
        return 0;
    }
    QTemporaryDir dir;
    const std::filesystem::path root = dir.path().toStdString();
    const auto strokes = root / "strokes.json";
    bench::writeStrokeFile(strokes, 3, 40);
    if (const auto file = HandwriteFile::load(strokes); !file || !file->hasStrokes()) {
        std::fprintf(stderr, "the stroke file does not read back\n");
        return 2;
    }

    // Pages as the service describes them: each page's displayed size in millimetres.
    std::vector<ServerPage> pages;
    {
        const auto file = pdf::PdfFile::open(*pdf);
        for (int i = 0; i < file->pageCount(); ++i) {
            const pdf::Rect box = file->cropBox(i);
            std::ostringstream size;
            size << box.width / 72 * 25.4 << "x" << box.height / 72 * 25.4 << "mm";
            ServerPage page;
            page.size = size.str();
            page.contentPath = "content.pdf";
            page.locationInContent = i;
            page.handwritePath = "strokes.json";
            pages.push_back(page);
        }
    }
    const HandwrittenPages::Source source{[&](const std::string& path) -> std::optional<std::filesystem::path> {
        if (path == "content.pdf") return *pdf;
        if (path == "strokes.json") return strokes;
        return std::nullopt;
    }};

    double ours = INFINITY;
    double reference = INFINITY;
    double qtPdfAlone = INFINITY;
    for (int run = 0; run < 3; ++run) {
        std::filesystem::create_directories(root / "pdftoppm");
        const double theirs = bench::commandCpuSeconds("pdftoppm -png -scale-to 400 '" + pdf->string() + "' '" +
                                                       (root / "pdftoppm" / "page").string() + "'");
        if (theirs < 0) {
            std::fprintf(stderr, "pdftoppm failed (scripts/setup installs poppler-utils)\n");
            return 2;
        }
        reference = std::min(reference, theirs);

        // Each render on the thread pool, as the library runs it (Qt splits image work over the
        // pool only when called from outside it).
        const double before = bench::measuredCpuSeconds();
        for (const ServerPage& page : pages) {
            const auto image = onPool([&] { return HandwrittenPages::renderPage(page, 400, source); });
            if (!image) {
                std::fprintf(stderr, "page %lld gave no image\n", static_cast<long long>(page.locationInContent));
                return 2;
            }
        }
        ours = std::min(ours, bench::measuredCpuSeconds() - before);

        // For comparison only: Qt Pdf opening the file and drawing each page, nothing else.
        const double start = bench::cpuSeconds(RUSAGE_SELF);
        for (const ServerPage& page : pages) {
            onPool([&] {
                QPdfDocument document;
                document.load(QString::fromStdString(pdf->string()));
                return document.render(static_cast<int>(page.locationInContent), QSize(400, 518));
            });
        }
        qtPdfAlone = std::min(qtPdfAlone, bench::cpuSeconds(RUSAGE_SELF) - start);
    }

    const double ratio = ours / reference;
    std::printf("pages: %zu\nrenderPage at 400 px: %.3f s CPU (%.1f ms a page)\n"
                "pdftoppm -png -scale-to 400: %.3f s CPU (%.1f ms a page)\nratio: %.3f\n"
                "(Qt Pdf opening and drawing alone: %.1f ms a page)\n",
                pages.size(), ours, 1000 * ours / static_cast<double>(pages.size()), reference,
                1000 * reference / static_cast<double>(pages.size()), ratio,
                1000 * qtPdfAlone / static_cast<double>(pages.size()));
    const bool ok = ratio <= 1.0;
    std::printf("%s: renders take at most the reference's CPU time\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
