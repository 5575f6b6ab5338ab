// The log archive: the most the log rotation keeps (four application logs and two daemon logs,
// each with its generations, about 12 MB of log text) written by ZipWriter, beside `zip -r` of
// the same files in the same run. Prints both times and sizes and their ratios.
#include <QCoreApplication>
#include <QProcess>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "DiagnosticLog.h"
#include "TestFolder.h"
#include "ZipWriter.h"

using namespace pavlune;
using Clock = std::chrono::steady_clock;

namespace {

// Log-like lines: timestamps, a few message shapes, identifiers and numbers that vary.
std::string logText(std::mt19937_64& random, std::size_t bytes) {
    static const char* shapes[] = {"Job stored: id, bytes", "Upload finished: id, ms", "Connection closed: uid, requests",
                                   "error: type: pavlune.APIError description: status domain: API code:"};
    std::string text;
    char line[256];
    // The length is checked only between whole lines, so the text ends on a complete line and may
    // run past `bytes` by part of one; zero gives an empty string.
    while (text.size() < bytes) {
        // `a` keeps all 64 bits while `b` stays below 100000. With b = 61234 the stamp's minute is
        // 34 and its milliseconds are 234; the second comes from `a`, so stamps do not rise from
        // line to line.
        const auto a = random(), b = random() % 100000;
        const int n = std::snprintf(line, sizeof line, "2026-12-16 19:%02llu:%02llu.%03llu ",
                                    static_cast<unsigned long long>(b % 60), static_cast<unsigned long long>(a % 60),
                                    static_cast<unsigned long long>(b % 1000));
        // The stamp is always 24 characters, well inside `line`, so `n` is exactly what was
        // written.
        text.append(line, static_cast<std::size_t>(n));
        text += shapes[a % 4];
        text += ' ';
        text += std::to_string(a);
        text += ' ';
        text += std::to_string(b);
        text += '\n';
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TestFolder folder;
    const auto logs = folder.path() / "logs";
    // A fixed seed gives the same text on every run, and one generator shared by all the files
    // keeps their contents different.
    std::mt19937_64 random(42);
    std::size_t total = 0;
    ZipWriter writer;
    writer.addFolder("app");
    writer.addFolder("printerd");
    const std::pair<const char*, const char*> files[] = {{"app", "app.log"},      {"app", "api.log"},
                                                         {"app", "print.log"},    {"app", "auth.log"},
                                                         {"printerd", "printerd.log"}, {"printerd", "link.log"}};
    for (const auto& [sub, name] : files) {
        for (int generation = 0; generation < DiagnosticLog::generations; ++generation) {
            // Generation 0 has the plain name and older ones a number: app.log, app.log.1 and so
            // on.
            const std::string fileName = generation == 0 ? name : std::string(name) + "." + std::to_string(generation);
            const auto path = logs / sub / fileName;
            std::filesystem::create_directories(path.parent_path());
            // Multiplying before dividing matters in integers: 1000 gives 1300, whereas 13 / 10
            // taken first would be 1.
            const std::string text = logText(random, DiagnosticLog::maxFileBytes * 13 / 10);
            // The temporary stream closes at the end of this statement, so the file is complete on
            // disk before the writer is given its path.
            std::ofstream(path, std::ios::binary) << text;
            total += text.size();
            writer.addFileFrom(std::string(sub) + "/" + fileName, path);
        }
    }

    const auto ours = folder.path() / "ours.zip";
    // The clock covers writeTo alone; the entries were added beforehand.
    auto start = Clock::now();
    writer.writeTo(ours);
    const double oursMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();

    const auto reference = folder.path() / "reference.zip";
    start = Clock::now();
    QProcess zip;
    // Running inside `logs` makes zip store names such as app/app.log, the same ones given to
    // ZipWriter.
    zip.setWorkingDirectory(QString::fromStdString(logs.string()));
    zip.start("zip", {"-r", "-q", QString::fromStdString(reference.string()), "app", "printerd"});
    // -1 waits without a time limit; a zip that cannot be started also ends here.
    if (!zip.waitForFinished(-1) || zip.exitCode() != 0) {
        std::fprintf(stderr, "zip -r failed\n");
        return 1;
    }
    const double zipMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();

    const double oursSize = static_cast<double>(std::filesystem::file_size(ours));
    const double zipSize = static_cast<double>(std::filesystem::file_size(reference));
    std::printf("input: %.1f MB in %zu files\n", static_cast<double>(total) / 1e6, std::size(files) * 3);
    std::printf("ZipWriter: %.0f ms, %.0f bytes\n", oursMs, oursSize);
    std::printf("zip -r:    %.0f ms, %.0f bytes\n", zipMs, zipSize);
    // Below 1 favours ZipWriter: 300 ms against 200 ms prints 1.50. The goals are only printed and
    // do not change the exit status.
    std::printf("time ratio %.2f (goal <= 1.5), size ratio %.3f (goal <= 1.05)\n", oursMs / zipMs, oursSize / zipSize);
    return 0;
}
