/*
 * Computes how full the storage is; the warning check builds on the capped ratio.
 */
#include "documents/StorageDisplayState.h"

#include <algorithm>

namespace pavlune {

double StorageDisplayState::ratio() const {
    if (limitBytes <= 0) return 0.0;
    // Converted before dividing, as integer division would give 0 below the limit.
    return std::min(static_cast<double>(usedBytes) / static_cast<double>(limitBytes), 1.0);
}

bool StorageDisplayState::isAlmostFull() const {
    if (limitBytes <= 0) return false;
    return ratio() >= warningRatio;
}

}  // namespace pavlune
