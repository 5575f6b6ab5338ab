// A later launch handing the largest set of URLs a launch may send (256 of 64 KiB, 16 MiB) to
// the running instance, beside one of 16 such URLs (1 MiB) in the same run: the CPU time the
// running instance's thread spends on it, and the time from the later launch's claim to the
// receipt, best of nine each. The running instance's event loop is this program's main thread;
// the later launches run on another thread. Meant for a build without sanitizers.
//
//     single_instance_hand_over_bench
#include <QCoreApplication>
#include <QStringList>

#include <chrono>
#include <ctime>
#include <pthread.h>
#include <cstdio>
#include <thread>

#include "LargeAllocations.h"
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

// CPU time of a thread: a loaded machine's waits are not in it.
double cpuMs(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

constexpr int rounds = 9;

}  // namespace

int main(int argc, char** argv) {
    // The C library's heap as the application sets it up.
    mapLargeAllocations(applicationLargeAllocation);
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
        double bestCPUms = -1;
        bool handedOver = true;
    };
    Size sizes[] = {{"1 MiB (16 URLs)", 16}, {"16 MiB (256 URLs)", 256}};
    // The running instance's thread: what the hand-over costs the window's thread.
    clockid_t runningClock{};
    if (::pthread_getcpuclockid(::pthread_self(), &runningClock) != 0) return 1;
    std::thread launches([&] {
        for (Size& size : sizes) {
            const QStringList list = urls(size.count);
            for (int round = 0; round < rounds; ++round) {
                SingleInstance later(runtime);
                const auto started = Clock::now();
                const double cpuStarted = cpuMs(runningClock);
                const SingleInstance::Outcome outcome = later.claim(list, std::chrono::seconds(60));
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
                const double cpu = cpuMs(runningClock) - cpuStarted;
                size.handedOver = size.handedOver && outcome == SingleInstance::Outcome::handedOver;
                if (size.bestMs < 0 || ms < size.bestMs) size.bestMs = ms;
                if (size.bestCPUms < 0 || cpu < size.bestCPUms) size.bestCPUms = cpu;
            }
        }
        QMetaObject::invokeMethod(&application, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    application.exec();
    launches.join();

    const int expectedURLs = rounds * (sizes[0].count + sizes[1].count);
    const bool whole = receivedURLs == expectedURLs &&
                       receivedBytes == static_cast<qsizetype>(expectedURLs) * SingleInstance::maxURLBytes;
    for (const Size& size : sizes) {
        std::printf("%-18s %8.1f ms, the running instance's thread %8.1f ms%s\n", size.name, size.bestMs, size.bestCPUms,
                    size.handedOver ? "" : "  NOT HANDED OVER");
    }
    const double ratio = sizes[1].bestCPUms / sizes[0].bestCPUms;
    std::printf("16 MiB / 1 MiB: %.1fx the running instance's CPU (%.1fx the time) for 16x the bytes; every URL "
                "received whole: %s\n",
                ratio, sizes[1].bestMs / sizes[0].bestMs, whole ? "yes" : "NO");
    const bool ok = whole && sizes[0].handedOver && sizes[1].handedOver && ratio <= 20;
    std::printf("%s\n", ok ? "within 20x" : "FAILED: see above");
    return ok ? 0 : 1;
}
