#include "WorkerLimits.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "PdfWorkerChannel.h"

namespace pavlune::worker {

namespace {

double cpuUsed() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The soft limit at `until` seconds of the process's CPU time, rounded up to the whole second the
// limit counts in; one already passed ends the worker at the next tick.
void limitCpuTo(double until) {
    rlimit cpu{};
    ::getrlimit(RLIMIT_CPU, &cpu);
    rlim_t soft = static_cast<rlim_t>(std::max(1.0, std::ceil(until)));
    if (cpu.rlim_max != RLIM_INFINITY && soft > cpu.rlim_max) soft = cpu.rlim_max;
    cpu.rlim_cur = soft;
    ::setrlimit(RLIMIT_CPU, &cpu);
}

// The request in progress. The worker serves one request at a time on one thread, and the page
// loops run on it.
struct Request {
    bool active = false;
    CpuAllowance allowance;
    std::function<void(int, std::int64_t)> report;
    double started = 0;     // CPU seconds at the request's start
    double passStart = 0;   // at the pass's start
    double lastMark = 0;    // at the pass's start or its last page done
    int pass = 0;
    std::int64_t done = 0;  // pages of the pass
    std::int64_t reportedAtMs = 0;
};
Request current;
std::function<void(bool)> pageListener;

void applyCurrent() {
    const CpuAllowance& a = current.allowance;
    double until = current.pass == 0 ? current.started + a.base
                                     : current.passStart + a.base + a.perPage * static_cast<double>(current.done);
    if (current.done > 0 && a.pageMost > 0) until = std::min(until, current.lastMark + a.pageMost);
    if (a.cap > 0) until = std::min(until, current.started + a.cap);
    limitCpuTo(until);
}

}  // namespace

bool applyStartLimits(const PdfWorkerProtocol::StartArguments& limits) {
    const rlimit noCore{0, 0};
    if (::setrlimit(RLIMIT_CORE, &noCore) != 0) return false;
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return false;
    // Dies with the application, even when that is killed.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) return false;
    if (::getppid() == 1) return false;
#if !defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer the shadow memory alone exceeds any such bound; its allocator limit
    // (below, __asan_default_options) stands in for it there.
    if (limits.addressSpaceBytes > 0) {
        const rlimit space{limits.addressSpaceBytes, limits.addressSpaceBytes};
        if (::setrlimit(RLIMIT_AS, &space) != 0) return false;
    }
#endif
    // Until the first request says otherwise, a second of CPU time.
    limitCpuTo(cpuUsed() + 1);
    // Nothing of the application's reaches the PDF code but the channel, whatever the numbers
    // (close_range, or the list of those open where the kernel has none).
    for (int fd = 3; fd < limits.channel; ++fd) ::close(fd);
    ::closefrom(std::max(3, limits.channel + 1));
    return true;
}

void beginRequest(const CpuAllowance& allowance, std::function<void(int, std::int64_t)> report) {
    current = Request{};
    current.active = true;
    current.allowance = allowance;
    current.report = std::move(report);
    current.started = cpuUsed();
    applyCurrent();
}

void endRequest() { current = Request{}; }

void passStarted() {
    if (pageListener) pageListener(true);
    if (!current.active) return;
    current.passStart = current.lastMark = cpuUsed();
    ++current.pass;
    current.done = 0;
    applyCurrent();
    current.reportedAtMs = PdfWorkerProtocol::monotonicMs();
    if (current.report) current.report(current.pass, 0);
}

void pageDone() {
    if (pageListener) pageListener(false);
    if (!current.active || current.pass == 0) return;
    current.lastMark = cpuUsed();
    ++current.done;
    applyCurrent();
    const std::int64_t now = PdfWorkerProtocol::monotonicMs();
    if (current.report && now - current.reportedAtMs >= 250) {
        current.reportedAtMs = now;
        current.report(current.pass, current.done);
    }
}

void setPageListener(std::function<void(bool)> listener) { pageListener = std::move(listener); }

}  // namespace pavlune::worker
