/*
 * Decides at launch whether this run reports at all and, if so, connects the pieces. start()
 * builds a client from the settings and passes it to startWith(), which installs the crash handler
 * and then gives AppAnalytics its sink. Both return null when reporting stays off.
 */
#include "reporting/ReportingSupport.h"

#include "DiagnosticLog.h"
#include "PavluneConstants.h"
#include "analytics/AppAnalytics.h"
#include "reporting/CrashReporter.h"
#include "reporting/ReportingAnalyticsSink.h"
#include "reporting/UsageReporting.h"

namespace pavlune::ReportingSupport {
namespace {

void logNotConfigured() {
    DiagnosticLog::app().write("app.log", std::string(platformName) + " is not configured. Analytics and crash reports are disabled");
}

}  // namespace

std::shared_ptr<ReportingAnalyticsSink> startWith(bool installedRun, bool configured, std::shared_ptr<UsageReporting> client,
                                                  const std::filesystem::path& crashFolder, AppAnalytics& analytics) {
    if (!installedRun || !configured || !client) {
        logNotConfigured();
        return nullptr;
    }
    // Crash-on-exceptions: an exception that leaves the event loop ends the run with a report.
    if (!CrashReporter::install(crashFolder, std::string(PavluneConstants::version))) {
        DiagnosticLog::app().write("app.log", std::string(platformName) + ": the crash report folder cannot be used");
    }
    auto sink = std::make_shared<ReportingAnalyticsSink>(std::move(client));
    analytics.setSink(sink);
    DiagnosticLog::app().write("app.log", std::string(platformName) + " started consent=" + std::string(rawValue(analytics.consent())));
    return sink;
}

std::shared_ptr<UsageReporting> start(const Setup& setup, AppAnalytics& analytics) {
    std::shared_ptr<UsageReporting> client;
    bool configured = false;
    if (setup.installedRun && setup.transport) {
        auto usage = std::make_unique<UsageAnalyticsClient>(setup.settings, setup.transport, DiagnosticLog::app());
        configured = usage->isConfigured();
        // An unconfigured client is dropped with this block, so startWith() receives null and logs
        // the reason.
        if (configured) client = std::make_shared<UsageAnalyticsReporting>(std::move(usage));
    }
    // An empty folder in the setup selects the default one.
    const auto folder = setup.crashFolder.empty() ? CrashReporter::defaultFolder() : setup.crashFolder;
    if (!startWith(setup.installedRun, configured, client, folder, analytics)) return nullptr;
    return client;
}

}  // namespace pavlune::ReportingSupport
