#pragma once

// This process's memory as /proc shows it, for the benchmarks that measure it.

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace pavlune::bench {

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1 when it is missing.
inline long statusKiB(std::string_view key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':')
            return std::atol(line.c_str() + key.size() + 1);
    }
    return -1;
}

// VmHWM, the peak resident size, in KiB; resetPeak() starts a new peak.
inline long peakKiB() { return statusKiB("VmHWM"); }
inline void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace pavlune::bench
