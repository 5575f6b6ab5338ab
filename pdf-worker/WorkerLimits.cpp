#include "WorkerLimits.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace pavlune::worker {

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
    // Until the first request says otherwise, a second of CPU time; each request moves the soft
    // limit (SIGXCPU, which ends the worker) to what it has used plus the request's allowance.
    allowCpuSeconds(1, 0);
    // Nothing of the application's reaches the PDF code but the channel, whatever the numbers
    // (close_range, or the list of those open where the kernel has none).
    for (int fd = 3; fd < limits.channel; ++fd) ::close(fd);
    ::closefrom(std::max(3, limits.channel + 1));
    return true;
}

void allowCpuSeconds(double seconds, std::uint64_t capSeconds) {
    if (capSeconds > 0) seconds = std::min(seconds, static_cast<double>(capSeconds));
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const double used = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    rlimit cpu{};
    ::getrlimit(RLIMIT_CPU, &cpu);
    rlim_t soft = static_cast<rlim_t>(std::ceil(used + std::max(1.0, seconds)));
    if (cpu.rlim_max != RLIM_INFINITY && soft > cpu.rlim_max) soft = cpu.rlim_max;
    cpu.rlim_cur = soft;
    ::setrlimit(RLIMIT_CPU, &cpu);
}

}  // namespace pavlune::worker
