#include "reporting/ReportingAnalyticsSink.h"

#include <fstream>
#include <iterator>

#include "LogSanitizer.h"
#include "reporting/CrashReporter.h"
#include "reporting/UsageReporting.h"

namespace pavlune {

ReportingAnalyticsSink::ReportingAnalyticsSink(std::shared_ptr<UsageReporting> client) : client_(std::move(client)) {}

void ReportingAnalyticsSink::logEvent(const std::string& name, const AnalyticsEvent::Parameters& parameters) {
    client_->recordEvent(name, parameters);
}

void ReportingAnalyticsSink::setUserProperty(const std::optional<std::string>& value, const std::string& name) {
    client_->setUserProperty(name, value);
}

void ReportingAnalyticsSink::consentChanged(AnalyticsConsent consent) {
    switch (consent) {
    case AnalyticsConsent::granted:
        client_->setCollectionEnabled(true);
        CrashReporter::setCollectionEnabled(true);
        sendPendingCrashReports();
        return;
    case AnalyticsConsent::denied:
        client_->setCollectionEnabled(false);
        client_->resetStoredData();
        CrashReporter::setCollectionEnabled(false);
        CrashReporter::deletePendingReports();
        return;
    case AnalyticsConsent::undecided:
        client_->setCollectionEnabled(false);
        CrashReporter::setCollectionEnabled(false);
        return;
    }
}

// A report goes to the usage server as one event and is then deleted; the client keeps it until
// it is sent. Only the first part of an oversized file is sent.
void ReportingAnalyticsSink::sendPendingCrashReports() {
    for (const auto& report : CrashReporter::pendingReports()) {
        std::ifstream file(report, std::ios::binary);
        std::string text(maxReportBytes, '\0');
        file.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(file.gcount()));
        // Program paths in the backtrace may name the user's home folder.
        client_->recordEvent(crashReportEvent, {{"report", LogSanitizer::sanitize(text)}});
        std::error_code ignored;
        std::filesystem::remove(report, ignored);
    }
}

}  // namespace pavlune
