#pragma once

#include <cstdint>

#include "PdfWorkerProtocol.h"

namespace pavlune::worker {

// Before anything is read: no core file, not dumpable, killed with its parent, the address space
// bounded, the CPU time bounded until the first request, every descriptor but the standard ones and the channel closed.
// False when a limit cannot be set.
bool applyStartLimits(const PdfWorkerProtocol::StartArguments& limits);

// The CPU allowance of one request, on top of what the worker has used so far.
void allowCpuSeconds(double seconds, std::uint64_t capSeconds);

}  // namespace pavlune::worker
