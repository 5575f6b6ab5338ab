// What honest pages cost the PDF worker's package work, page by page, the figures its CPU
// allowance per page was set from (PdfWorkerProtocol::Limits): the package built in this process
// with the worker's code, and for each PDF, each pass's pages (page orientation, content box,
// thumbnails) with their mean and costliest page in CPU milliseconds, and the whole package's CPU
// time per page. A pass's first page holds the opening of its file; the writing of a changed copy
// shows between passes. Besides the PDFs named, it
// measures PDFs it writes itself: the tests' fixtures (qpdf), and Qt's PDF writer with text and
// vector pages and with a 300 dpi scan of noise on each page.
//   page_cost_bench [PDF...]   (bench/page-cost.sh makes PDFs of other producers)
// Meant for a build without sanitizers; QT_QPA_PLATFORM=offscreen.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include "PdfFixtures.h"
#include "WorkerLimits.h"
#include "package/PackagePages.h"
#include "pdfclient/PackageFolder.h"

namespace {

namespace fs = std::filesystem;

double cpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec)) /
           1e3;
}

// Text and vector pages from Qt's PDF writer.
void writeQtVectors(const fs::path& path, int pages) {
    QPdfWriter writer(QString::fromStdString(path.string()));
    writer.setPageSize(QPageSize(QPageSize::A4));
    QPainter painter(&writer);
    for (int page = 0; page < pages; ++page) {
        if (page > 0) writer.newPage();
        painter.setFont(QFont("Sans", 11));
        for (int line = 0; line < 60; ++line) {
            painter.drawText(300, 300 + line * 150, QString("Page %1, line %2: the quick brown fox jumps over the lazy dog").arg(page).arg(line));
        }
        for (int i = 0; i < 200; ++i) painter.drawEllipse(400 + (i % 20) * 350, 9500 + (i / 20) * 250, 300, 200);
    }
}

// A 300 dpi A4 scan of noise on each page (what compresses worst), from Qt's PDF writer.
void writeQtScans(const fs::path& path, int pages) {
    QPdfWriter writer(QString::fromStdString(path.string()));
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(300);
    QPainter painter(&writer);
    std::mt19937 random(7);
    QImage scan(2480, 3508, QImage::Format_RGB32);
    for (int page = 0; page < pages; ++page) {
        if (page > 0) writer.newPage();
        for (int y = 0; y < scan.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(scan.scanLine(y));
            for (int x = 0; x < scan.width(); ++x) row[x] = 0xff000000u | (random() & 0xffffffu);
        }
        painter.drawImage(QRect(0, 0, 2480, 3508), scan);
    }
}

void writeFixtures(const fs::path& path, int pages) {
    std::vector<pavlune::testkit::FixturePage> list;
    for (int i = 0; i < pages; ++i) {
        list.emplace_back("0 0 1 rg 72 " + std::to_string(72 + i % 50) + " 200 300 re f 26 0 560 792 re W n 30 30 10 10 re f",
                          i % 4 == 1 ? std::optional<int>(90) : std::nullopt);
    }
    pavlune::testkit::writePdf(path, list);
}

struct Pass {
    std::vector<double> pages;
};

void measure(const std::string& name, const fs::path& pdf) {
    QTemporaryDir dir;
    const fs::path root = fs::path(dir.path().toStdString()) / "pkg";
    fs::create_directories(root / "content");
    fs::create_directories(root / "thumbnail");
    fs::copy_file(pdf, root / "content" / "content.pdf");
    std::vector<Pass> passes;
    double between = 0;
    double mark = cpuMs();
    pavlune::worker::setPageListener([&](bool passStart) {
        const double now = cpuMs();
        if (passStart) {
            between += now - mark;
            passes.emplace_back();
        } else if (!passes.empty()) {
            passes.back().pages.push_back(now - mark);
        }
        mark = now;
    });
    const double start = cpuMs();
    // The package folder's files as the application's client hands them to the worker.
    pavlune::PackageFolder folder(root);
    const auto reply = pavlune::worker::PackagePages::build(folder.content(), folder.normalized(), folder.thumbnails(),
                                                           pavlune::worker::PackagePages::defaultPasses());
    folder.finish(reply);
    const double total = cpuMs() - start;
    pavlune::worker::setPageListener({});
    const auto pages = static_cast<double>(reply.sizes.size());
    std::printf("%-28s %6zu pages  %7.2f ms/page", name.c_str(), reply.sizes.size(), total / pages);
    for (const Pass& pass : passes) {
        if (pass.pages.empty()) continue;  // the writing of a changed copy, counted between passes
        double sum = 0;
        for (double c : pass.pages) sum += c;
        const double most = pass.pages.empty() ? 0 : *std::max_element(pass.pages.begin(), pass.pages.end());
        std::printf("  | %6.2f mean %7.2f max", pass.pages.empty() ? 0 : sum / static_cast<double>(pass.pages.size()), most);
    }
    std::printf("  | between passes %.1f ms\n", between);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    const fs::path made = dir.path().toStdString();
    std::printf("%-28s %6s         %7s            | orientation       | content box       | thumbnails   (CPU ms a page)\n",
                "PDF", "", "whole");
    writeFixtures(made / "fixtures.pdf", 200);
    measure("tests' fixtures (qpdf)", made / "fixtures.pdf");
    writeQtVectors(made / "qt-vectors.pdf", 50);
    measure("Qt text and vectors", made / "qt-vectors.pdf");
    writeQtScans(made / "qt-scans.pdf", 10);
    measure("Qt 300 dpi noise scans", made / "qt-scans.pdf");
    for (int i = 1; i < argc; ++i) measure(fs::path(argv[i]).filename().string(), argv[i]);
    return 0;
}
