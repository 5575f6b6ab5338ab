#pragma once

#include <cstdint>
#include <functional>

#include "PdfWorkerProtocol.h"

namespace pavlune::worker {

// Before anything is read: no core file, not dumpable, killed with its parent, the address space
// bounded, the CPU time bounded until the first request, every descriptor but the standard ones and the channel closed.
// False when a limit cannot be set.
bool applyStartLimits(const PdfWorkerProtocol::StartArguments& limits);

// The CPU allowance of one request follows the work it has done, not the pages it was said to
// have, so a PDF whose pages are costly ends within seconds of showing it. Before its first pass
// a request may use `base` seconds; each pass may use `base` again plus `perPage` for each page it
// finished, and no page after its first more than `pageMost` (from the moment the page before it
// was done; the first holds the opening of the file). What a pass saved does not carry over to
// the next. A pass without pages (writing a changed copy) has the base alone. `cap`, when not 0,
// bounds the whole request. Kept as the soft RLIMIT_CPU: SIGXCPU ends the worker.
struct CpuAllowance {
    double base = 1;
    double perPage = 0;
    double pageMost = 0;  // 0: no bound of its own
    double cap = 0;
};
// `report` hears of each pass begun (its pages done 0) and, at most every quarter of a second, of
// the pages done in it, so the application's deadline follows the same rule.
void beginRequest(const CpuAllowance& allowance, std::function<void(int pass, std::int64_t pagesDone)> report);
void endRequest();

// Called by the page loops: a pass begins (before it opens its file, or before it writes one), one
// page of it is done. Outside a request (in-process, in tests) they only reach the listener, if any.
void passStarted();
void pageDone();
// Declared at the top of a page loop's body: the page is done however the body is left.
struct PageDone {
    PageDone() = default;
    PageDone(const PageDone&) = delete;
    PageDone& operator=(const PageDone&) = delete;
    ~PageDone() { pageDone(); }
};
// Tests and benchmarks: hears every call of the two above in this process.
void setPageListener(std::function<void(bool passStart)> listener);

}  // namespace pavlune::worker
