#pragma once

// Round-trip times a benchmark measured, in milliseconds, and how many calls failed.

#include <algorithm>
#include <vector>

namespace pavlune::bench {

struct Latencies {
    std::vector<double> ms;
    int failed = 0;

    double median() const {
        if (ms.empty()) return -1;
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
    double max() const { return ms.empty() ? -1 : *std::max_element(ms.begin(), ms.end()); }
};

}  // namespace pavlune::bench
