// A run that crashes as asked, with crash reports installed: "segv", "abort", or "throw" (an
// exception out of the event loop). Collection is on or off as asked.
#include <QCoreApplication>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "reporting/CrashReporter.h"

namespace {
// A real invalid write, past the sanitizers' own checks.
__attribute__((no_sanitize("address", "undefined"), noinline)) void writeNowhere() {
    volatile int* nowhere = reinterpret_cast<volatile int*>(16);
    *nowhere = 1;
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) return 64;
    if (!pavlune::CrashReporter::install(argv[1], "9.8.7")) return 65;
    pavlune::CrashReporter::setCollectionEnabled(std::strcmp(argv[2], "on") == 0);
    const std::string how = argv[3];
    QTimer::singleShot(0, [how] {
        if (how == "segv") {
            writeNowhere();
        } else if (how == "abort") {
            std::abort();
        } else {
            throw std::runtime_error("out of the event loop");
        }
    });
    return app.exec();
}
