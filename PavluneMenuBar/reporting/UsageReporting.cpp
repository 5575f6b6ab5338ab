/*
 * Passes each call of the reporting interface straight to the owned usage-analytics client,
 * without state or checks of its own.
 */
#include "reporting/UsageReporting.h"

#include "UsageAnalyticsClient.h"

namespace pavlune {

UsageAnalyticsReporting::UsageAnalyticsReporting(std::unique_ptr<UsageAnalyticsClient> client) : client_(std::move(client)) {}

// Defined here because the header only declares UsageAnalyticsClient, and unique_ptr needs the
// full type to delete it.
UsageAnalyticsReporting::~UsageAnalyticsReporting() = default;

void UsageAnalyticsReporting::recordEvent(const std::string& key, const std::map<std::string, std::string>& segmentation) {
    client_->recordEvent(key, segmentation);
}

void UsageAnalyticsReporting::setUserProperty(const std::string& name, const std::optional<std::string>& value) {
    client_->setUserProperty(name, value);
}

void UsageAnalyticsReporting::setCollectionEnabled(bool enabled) { client_->setCollectionEnabled(enabled); }

void UsageAnalyticsReporting::resetStoredData() { client_->resetStoredData(); }

}  // namespace pavlune
