// The PDF export with handwriting: the first 100 pages of R-exts.pdf, each with 36 strokes of 24
// points, written by the PDF worker, against `qpdf --empty --pages R-exts.pdf 1-100
// -- out.pdf` copying the same pages. CPU time, best of 3 each. Goal: at most twice the
// reference's time. Meant for a build without sanitizers.
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include <QGuiApplication>
#include <QTemporaryDir>

#include "HandwritingBench.h"
#include "RunTask.h"
#include "Json.h"
#include "documents/ServerDocument.h"
#include "library/HandwriteFile.h"
#include "library/ExportInWorker.h"
#include "library/HandwrittenPages.h"
#include "pdf/PdfFile.h"

using namespace pavlune;

// Exits with 0 when the goal is met or the PDF is missing, 1 when the export is too slow, and 2
// when a tool or the stroke file fails, so a caller can tell a slow export from a broken setup.
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const auto pdf = bench::rExtsPdf(argc, argv);
    if (!pdf) {
        std::printf("SKIP: R-exts.pdf is missing (scripts/setup installs r-doc-pdf)\n");
        return 0;
    }
    constexpr int pageCount = 100;
    // Holds the strokes and both output files, and deletes them when main returns.
    QTemporaryDir dir;
    const std::filesystem::path root = dir.path().toStdString();
    const auto strokes = root / "strokes.json";
    bench::writeStrokeFile(strokes, 36, 24);
    // Checked before timing, because an export without readable strokes would not measure the
    // handwriting work at all.
    if (const auto file = HandwriteFile::load(strokes); !file || !file->hasStrokes()) {
        std::fprintf(stderr, "the stroke file does not read back\n");
        return 2;
    }

    // All pages share one content file and one stroke file. Only locationInContent differs, and it
    // picks the page within the PDF.
    Json pages = Json::array();
    {
        // The inner scope closes this handle before the timed runs start.
        const auto file = pdf::PdfFile::open(*pdf);
        for (int i = 0; i < std::min(pageCount, file->pageCount()); ++i) {
            const pdf::Rect box = file->cropBox(i);
            std::ostringstream size;
            // Points to millimetres: a width of 612 points is 612 / 72 * 25.4 = 215.9 mm.
            size << box.width / 72 * 25.4 << "x" << box.height / 72 * 25.4 << "mm";
            pages.push_back({{"pageIndex", i}, {"size", size.str()}, {"contentPath", "content/content.pdf"},
                             {"locationInContent", i}, {"handwritePath", "handwrite/strokes.json"}});
        }
    }
    const ServerDocument document =
        ServerDocument::parse(json::dump(Json{{"title", "R-exts"}, {"author", "R Core"}, {"pages", pages}}), "1");

    // Starting at infinity lets the first run replace both values. The minimum of three then drops
    // runs slowed by other load.
    double ours = INFINITY;
    double reference = INFINITY;
    for (int run = 0; run < 3; ++run) {
        const double theirs = bench::commandCpuSeconds("qpdf --empty --pages '" + pdf->string() + "' 1-" +
                                                       std::to_string(pageCount) + " -- '" +
                                                       (root / "qpdf.pdf").string() + "'");
        // A negative time signals failure and must be caught before the minimum below, where it
        // would win over every real time.
        if (theirs < 0) {
            std::fprintf(stderr, "qpdf failed (scripts/setup installs qpdf)\n");
            return 2;
        }
        reference = std::min(reference, theirs);

        // As the library exports: written by the PDF worker.
        const double before = bench::measuredCpuSeconds();
        // The map ties the paths named in the page JSON to files on disk, so its keys must match
        // contentPath and handwritePath exactly. runTask returns once the export is finished, so
        // the CPU reading after it covers the whole job.
        testing_support::runTask(HandwrittenPages::writeInWorker(
            document, {{"content/content.pdf", *pdf}, {"handwrite/strokes.json", strokes}}, root / "export.pdf"));
        ours = std::min(ours, bench::measuredCpuSeconds() - before);
    }

    // Values below 1 mean the export used less CPU than qpdf. For example, 0.8 s against 0.5 s
    // gives 1.6, which passes the limit of 2.0.
    const double ratio = ours / reference;
    std::printf("pages: %zu\nexport: %.3f s CPU, %ju bytes\nqpdf --empty --pages: %.3f s CPU, %ju bytes\nratio: %.3f\n",
                document.pages().size(), ours, static_cast<std::uintmax_t>(std::filesystem::file_size(root / "export.pdf")),
                reference, static_cast<std::uintmax_t>(std::filesystem::file_size(root / "qpdf.pdf")), ratio);
    const bool ok = ratio <= 2.0;
    std::printf("%s: the export takes at most twice the reference's CPU time\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
