#pragma once

#include <memory>

#include "analytics/AppAnalytics.h"

namespace pavlune {

class UsageReporting;

// The one sink of AppAnalytics in a configured installed run: events and user properties go to the
// usage-analytics client; each consent decision switches it and the crash reports.
//
//   consent    collection  stored analytics  crash reports  unsent reports
//   granted    on          kept              on             sent now
//   denied     off         reset             off            deleted
//   undecided  off         kept              off            kept
class ReportingAnalyticsSink final : public AnalyticsSink {
public:
    explicit ReportingAnalyticsSink(std::shared_ptr<UsageReporting> client);

    void logEvent(const std::string& name, const AnalyticsEvent::Parameters& parameters) override;
    void setUserProperty(const std::optional<std::string>& value, const std::string& name) override;
    void consentChanged(AnalyticsConsent consent) override;

    // The event a crash report is sent as, with "report" holding its text.
    static constexpr const char* crashReportEvent = "crash_report";
    static constexpr std::size_t maxReportBytes = 32 * 1024;

private:
    void sendPendingCrashReports();

    std::shared_ptr<UsageReporting> client_;
};

}  // namespace pavlune
