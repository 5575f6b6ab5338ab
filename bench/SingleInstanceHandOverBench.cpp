// A later launch handing the largest set of URLs a launch may send (256 of 64 KiB, 16 MiB) to
// the running instance, beside one of 16 such URLs (1 MiB) in the same run: time from the later
// launch's claim to the running one's receipt, best of three each. The running instance's event
// loop is this program's main thread; the later launches run on another thread. Meant for a
// build without sanitizers.
//
//     single_instance_hand_over_bench
#include <QCoreApplication>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <thread>

#include "SingleInstance.h"
#include "TestFolder.h"

using namespace pavlune;
using Clock = std::chrono::steady_clock;

namespace {

QStringList urls(int count) {
    QStringList list;
    for (int i = 0; i < count; ++i) {
        QString url = QStringLiteral("pavlune://callback/%1?").arg(i);
        url += QString(static_cast<qsizetype>(SingleInstance::maxURLBytes) - url.size(), QLatin1Char('x'));
        list.append(url);
    }
    return list;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    TestFolder folder;
    const std::filesystem::path runtime = folder.path() / "Pavlune";
    SingleInstance running(runtime);
    if (running.claim({}) != SingleInstance::Outcome::primary) {
        std::fprintf(stderr, "cannot serve: %s\n", running.failure().c_str());
        return 1;
    }
    qsizetype receivedBytes = 0;
    int receivedURLs = 0;
    QObject::connect(&running, &SingleInstance::urlsReceived, [&](const QStringList& received) {
        receivedURLs += static_cast<int>(received.size());
        for (const QString& url : received) receivedBytes += url.size();
    });

    struct Size {
        const char* name;
        int count;
        double bestMs = -1;
        bool handedOver = true;
    };
    Size sizes[] = {{"1 MiB (16 URLs)", 16}, {"16 MiB (256 URLs)", 256}};
    std::thread launches([&] {
        for (Size& size : sizes) {
            const QStringList list = urls(size.count);
            for (int round = 0; round < 3; ++round) {
                SingleInstance later(runtime);
                const auto started = Clock::now();
                const SingleInstance::Outcome outcome = later.claim(list, std::chrono::seconds(60));
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
                size.handedOver = size.handedOver && outcome == SingleInstance::Outcome::handedOver;
                if (size.bestMs < 0 || ms < size.bestMs) size.bestMs = ms;
            }
        }
        QMetaObject::invokeMethod(&application, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    application.exec();
    launches.join();

    const int expectedURLs = 3 * (sizes[0].count + sizes[1].count);
    const bool whole = receivedURLs == expectedURLs &&
                       receivedBytes == static_cast<qsizetype>(expectedURLs) * SingleInstance::maxURLBytes;
    for (const Size& size : sizes) {
        std::printf("%-18s %8.1f ms%s\n", size.name, size.bestMs, size.handedOver ? "" : "  NOT HANDED OVER");
    }
    const double ratio = sizes[1].bestMs / sizes[0].bestMs;
    std::printf("16 MiB / 1 MiB: %.1fx for 16x the bytes; every URL received whole: %s\n", ratio, whole ? "yes" : "NO");
    const bool ok = whole && sizes[0].handedOver && sizes[1].handedOver && ratio <= 20;
    std::printf("%s\n", ok ? "within 20x" : "FAILED: see above");
    return ok ? 0 : 1;
}
