#include "reporting/AnalyticsChoice.h"

namespace pavlune {

void AnalyticsChoice::setShare(bool share) {
    if (share == share_) return;
    share_ = share;
    emit shareChanged(share_);
}

}  // namespace pavlune
