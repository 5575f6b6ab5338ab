#pragma once

#include <cstdint>

namespace pavlune {

// Used and limit bytes as the control panel shows them.
struct StorageDisplayState {
    static constexpr double warningRatio = 0.9;

    std::int64_t usedBytes = 0;
    std::int64_t limitBytes = 0;  // 0 or less: no limit known

    bool operator==(const StorageDisplayState&) const = default;

    // used / limit, capped at 1; 0 when no limit is known.
    double ratio() const;
    // At or above the warning ratio; never when no limit is known.
    bool isAlmostFull() const;
};

}  // namespace pavlune
