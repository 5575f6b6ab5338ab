#pragma once

// Shared parts of the handwriting benchmarks: the input PDF, CPU time of this process and of
// children, and a stroke file of a given size.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "pdfclient/PdfWorkerQueue.h"

namespace pavlune::bench {

// R-exts.pdf from r-doc-pdf (236 pages of pdfTeX), or the path given.
inline std::optional<std::filesystem::path> rExtsPdf(int argc, char** argv) {
    if (argc > 1) return std::filesystem::path(argv[1]);
    for (const char* candidate : {"/usr/share/R/doc/manual/R-exts.pdf", "/usr/share/doc/r-doc-pdf/manual/R-exts.pdf"})
        if (std::filesystem::exists(candidate)) return std::filesystem::path(candidate);
    return std::nullopt;
}

inline double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// User plus system CPU seconds of this process (all threads) or of its waited-for children.
inline double cpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// User plus system CPU seconds of a running PDF worker (kept between requests, so never a
// waited-for child); 0 when none runs.
inline double workerCpuSeconds(pid_t pid) {
    if (pid <= 0) return 0;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields 3 to 13 (state .. cmajflt) come before utime (14) and stime (15).
    for (int i = 3; i <= 13; ++i) fields >> field;
    fields >> utime >> stime;
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// This process and its PDF workers: the work measured, wherever it runs.
inline double measuredCpuSeconds() {
    return cpuSeconds(RUSAGE_SELF) + workerCpuSeconds(PdfWorkerQueue::shared().pid(PdfWorkerQueue::Lane::print)) +
           workerCpuSeconds(PdfWorkerQueue::shared().pid(PdfWorkerQueue::Lane::library));
}

// The CPU time of a shell command, run to its end; negative when it fails.
inline double commandCpuSeconds(const std::string& command) {
    const double before = cpuSeconds(RUSAGE_CHILDREN);
    if (std::system(command.c_str()) != 0) return -1;
    return cpuSeconds(RUSAGE_CHILDREN) - before;
}

// `strokes` strokes of `points` points each, wandering over the page in normalized coordinates.
inline void writeStrokeFile(const std::filesystem::path& path, int strokes, int points) {
    std::string text = R"({"coordinateSystem":"normalized-page","strokes":[)";
    for (int s = 0; s < strokes; ++s) {
        text += s ? "," : "";
        text += R"({"argb":)" + std::to_string(s % 2 ? 0x80FF0000u : 0xFF000000u) + R"(,"radius":0.002,"points":[)";
        for (int p = 0; p < points; ++p) {
            char point[64];
            std::snprintf(point, sizeof point, R"(%s{"x":%.4f,"y":%.4f})", p ? "," : "",
                          0.05 + 0.9 * p / points, 0.05 + 0.9 * ((s * 37 + p * 11) % 100) / 100.0);
            text += point;
        }
        text += "]}";
    }
    text += "]}";
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace pavlune::bench
