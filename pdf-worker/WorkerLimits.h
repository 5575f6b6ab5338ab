#pragma once

#include <cstdint>
#include <optional>

namespace pavlune::worker {

struct StartLimits {
    int channel = 3;
    std::uint64_t addressSpaceBytes = 0;  // 0: none
    std::uint64_t cpuCapSeconds = 0;      // the most one request may be allowed; 0: no cap
};

// From "--channel=N --address-space=BYTES --cpu-cap=SECONDS"; nothing when an argument is not
// one of these.
std::optional<StartLimits> parseArguments(int argc, char** argv);

// Before anything is read: no core file, not dumpable, killed with its parent, the address space
// bounded, the CPU time bounded until the first request, every descriptor but the standard ones and the channel closed.
// False when a limit cannot be set.
bool applyStartLimits(const StartLimits& limits);

// The CPU allowance of one request, on top of what the worker has used so far.
void allowCpuSeconds(double seconds, std::uint64_t capSeconds);

}  // namespace pavlune::worker
