#include "JobRecord.h"

namespace pavlune {

bool JobRecord::isFinished(IPPJobState state) noexcept {
    switch (state) {
    case IPPJobState::canceled:
    case IPPJobState::aborted:
    case IPPJobState::completed:
        return true;
    case IPPJobState::pending:
    case IPPJobState::pendingHeld:
    case IPPJobState::processing:
    case IPPJobState::processingStopped:
        break;
    }
    return false;
}

}  // namespace pavlune
