// The package of a real long PDF (R-exts.pdf: 236 pages of pdfTeX) against pdftoppm drawing the
// same pages at 400 pixels into PNG files, in the same run. Goal: at most the reference's time, and
// a peak resident size under 100 MB. Meant for a build without sanitizers.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "print/DocumentPackage.h"
#include "RunTask.h"

namespace {

long peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return -1;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::filesystem::path pdf = argc > 1 ? argv[1] : "/usr/share/R/doc/manual/R-exts.pdf";
    if (!std::filesystem::exists(pdf)) {
        std::fprintf(stderr, "%s is missing (scripts/setup installs r-doc-pdf)\n", pdf.c_str());
        return 2;
    }
    QTemporaryDir dir;
    const std::filesystem::path root = dir.path().toStdString();

    // The reference runs in a child, so it does not count in this process's peak.
    std::filesystem::create_directories(root / "pdftoppm");
    const std::string command =
        "pdftoppm -png -scale-to 400 '" + pdf.string() + "' '" + (root / "pdftoppm" / "page").string() + "'";
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "pdftoppm failed (scripts/setup installs poppler-utils)\n");
        return 2;
    }
    const double reference = secondsSince(start);

    const auto input = root / "received.pdf";
    std::filesystem::copy_file(pdf, input);
    start = std::chrono::steady_clock::now();
    // A long document may take minutes.
    const auto package = testing_support::runTask(
        pavlune::DocumentPackage::build(input, "R-exts", root / "work", std::chrono::system_clock::now()),
        std::chrono::hours(1));
    const double ours = secondsSince(start);
    const long peak = peakResidentKiB();

    const double ratio = ours / reference;
    std::printf("pages: %lld\npackage: %.3f s\npdftoppm -png -scale-to 400: %.3f s\nratio: %.3f\npeak: %ld kB\n",
                static_cast<long long>(package.properties.pageCount), ours, reference, ratio, peak);
    const bool ok = ratio <= 1.0 && peak >= 0 && peak < 100 * 1000;
    std::printf("%s: the package takes at most the reference's time and its peak stays under 100 MB\n",
                ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
