#pragma once

#include <memory>

#include "analytics/NetworkReachability.h"

namespace pavlune {

class AppAnalytics;

// Keeps the dispatcher's online state in step with the network: only a path known to be down
// counts as offline, so an unknown state or a system without a backend never holds events back.
// The dispatcher must outlive the monitor.
class AnalyticsNetworkMonitor {
public:
    AnalyticsNetworkMonitor(AppAnalytics& analytics, std::unique_ptr<NetworkReachability> reachability);
    ~AnalyticsNetworkMonitor();
    AnalyticsNetworkMonitor(const AnalyticsNetworkMonitor&) = delete;
    AnalyticsNetworkMonitor& operator=(const AnalyticsNetworkMonitor&) = delete;

    static bool isOnline(NetworkReachability::Reachability reachability);

private:
    std::unique_ptr<NetworkReachability> reachability_;
};

}  // namespace pavlune
