#pragma once

#include <filesystem>
#include <memory>

#include "UsageAnalyticsClient.h"

namespace pavlune {

class AppAnalytics;
class HTTPTransport;
class ReportingAnalyticsSink;
class UsageReporting;

// Joins AppAnalytics to the reporting of this build: usage analytics through the usage-analytics
// client, crash reports through CrashReporter.
namespace ReportingSupport {

inline constexpr const char* platformName = "Reporting";

struct Setup {
    bool installedRun = false;
    // The build's usage server; not configured: nothing is set up.
    UsageAnalyticsClient::Settings settings;
    std::shared_ptr<HTTPTransport> transport;
    std::filesystem::path crashFolder = {};
};

// Once at launch, after the consent store was attached and before the model starts. A run from
// the build tree, or a build without a usage server, logs the not-configured line and installs
// neither a sink nor a crash handler. Otherwise installs the crash handler (collection off), makes
// the client and installs the sink, which applies the stored consent at once, then logs the
// started line with that consent. Returns the client the sink uses (none when not configured).
std::shared_ptr<UsageReporting> start(const Setup& setup, AppAnalytics& analytics);

// The same with a client given by the caller (for tests).
std::shared_ptr<ReportingAnalyticsSink> startWith(bool installedRun, bool configured, std::shared_ptr<UsageReporting> client,
                                                  const std::filesystem::path& crashFolder, AppAnalytics& analytics);

}  // namespace ReportingSupport
}  // namespace pavlune
