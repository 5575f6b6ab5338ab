#include "analytics/AnalyticsNetworkMonitor.h"

#include "analytics/AppAnalytics.h"

namespace pavlune {

AnalyticsNetworkMonitor::AnalyticsNetworkMonitor(AppAnalytics& analytics,
                                                 std::unique_ptr<NetworkReachability> reachability)
    : reachability_(std::move(reachability)) {
    analytics.setOnline(isOnline(reachability_->reachability()));
    reachability_->setOnChange([&analytics](NetworkReachability::Reachability value) {
        analytics.setOnline(isOnline(value));
    });
}

AnalyticsNetworkMonitor::~AnalyticsNetworkMonitor() { reachability_->setOnChange({}); }

bool AnalyticsNetworkMonitor::isOnline(NetworkReachability::Reachability reachability) {
    return reachability != NetworkReachability::Reachability::Disconnected;
}

}  // namespace pavlune
