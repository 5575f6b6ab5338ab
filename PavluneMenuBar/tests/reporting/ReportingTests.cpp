#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include "MenuBarTestSupport.h"
#include "ScopedVariable.h"
#include "TestFiles.h"
#include "TestFolder.h"
#include "TestProcess.h"
#include "analytics/AppAnalytics.h"
#include "api/NetworkTransport.h"
#include "reporting/CrashReporter.h"
#include "reporting/ReportingAnalyticsSink.h"
#include "reporting/ReportingSupport.h"
#include "reporting/UsageReporting.h"
#include "settings/UserDefaults.h"

using namespace pavlune;

namespace {

class RecordingReporting final : public UsageReporting {
public:
    void recordEvent(const std::string& key, const std::map<std::string, std::string>& segmentation) override {
        calls.push_back("event " + key + (segmentation.empty() ? "" : " +" + std::to_string(segmentation.size())));
        events.emplace_back(key, segmentation);
    }
    void setUserProperty(const std::string& name, const std::optional<std::string>& value) override {
        calls.push_back("property " + name + "=" + value.value_or("<none>"));
    }
    void setCollectionEnabled(bool enabled) override { calls.push_back(enabled ? "on" : "off"); }
    void resetStoredData() override { calls.push_back("reset"); }

    std::vector<std::string> calls;
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> events;
};

struct Consent {
    explicit Consent(const TestFolder& folder)
        : defaults(std::make_shared<UserDefaults>(folder.path() / "config" / "Pavlune.conf")),
          store(std::make_shared<AnalyticsConsentStore>(defaults, folder.path() / "pending.json")) {
        analytics.enableConsent(store);
    }
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<AnalyticsConsentStore> store;
    AppAnalytics analytics;
};

// A crash report as the handler writes it, without crashing.
void placeReport(const std::filesystem::path& folder, const std::string& name) {
    writeTextFile(folder / name, "signal: 11\ncause: SIGSEGV\ntime: 1\nversion: 1.0.0\nbacktrace:\n/home/someone/bin/x\n");
}

}  // namespace

TEST(ReportingSupport, UnconfiguredRunsLogOneLineAndInstallNothing) {
    struct Case {
        const char* name;
        bool installed;
        bool configured;
    };
    for (const Case c : {Case{"build tree", false, true}, Case{"no usage server", true, false}}) {
        SCOPED_TRACE(c.name);
        TestFolder folder;
        Consent consent(folder);
        auto client = std::make_shared<RecordingReporting>();
        const int before = menubartest::appLogCount("Reporting is not configured. Analytics and crash reports are disabled");
        EXPECT_EQ(ReportingSupport::startWith(c.installed, c.configured, client, folder.path() / "CrashReports", consent.analytics),
                  nullptr);
        EXPECT_EQ(menubartest::appLogCount("Reporting is not configured. Analytics and crash reports are disabled") - before, 1);
        consent.analytics.setConsent(AnalyticsConsent::granted);
        consent.analytics.log(AnalyticsEvent("x"));
        EXPECT_TRUE(client->calls.empty());
        EXPECT_FALSE(CrashReporter::isInstalled());
    }
    // A build without a usage server, through the real client.
    TestFolder folder;
    Consent consent(folder);
    EXPECT_EQ(ReportingSupport::start({true, {}, nullptr, folder.path()}, consent.analytics), nullptr);
    EXPECT_FALSE(CrashReporter::isInstalled());
}

// Installs the crash handler in this test process (collection off at the end).
TEST(ReportingSupport, ConsentSwitchesUsageAndCrashReportsAsTheTableSays) {
    TestFolder folder;
    const auto reports = folder.path() / "CrashReports";
    Consent consent(folder);
    auto client = std::make_shared<RecordingReporting>();
    ASSERT_NE(ReportingSupport::startWith(true, true, client, reports, consent.analytics), nullptr);
    ASSERT_TRUE(CrashReporter::isInstalled());
    struct stat status {};
    ASSERT_EQ(::stat(reports.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(menubartest::appLogCount("Reporting started consent=undecided"), 1);

    // Undecided at start: both off, a waiting report kept.
    placeReport(reports, "crash-1-1.txt");
    EXPECT_EQ(client->calls, (std::vector<std::string>{"off"}));
    EXPECT_FALSE(CrashReporter::isCollectionEnabled());

    // Granted: both on, the waiting report sent (its home folder redacted) and removed.
    consent.analytics.setConsent(AnalyticsConsent::granted);
    EXPECT_TRUE(CrashReporter::isCollectionEnabled());
    ASSERT_GE(client->events.size(), 1u);
    EXPECT_EQ(client->events[0].first, "crash_report");
    EXPECT_NE(client->events[0].second.at("report").find("cause: SIGSEGV"), std::string::npos);
    EXPECT_EQ(client->events[0].second.at("report").find("/home/someone"), std::string::npos);
    EXPECT_TRUE(CrashReporter::pendingReports().empty());

    // Events and properties are forwarded; no parameters stay none.
    client->calls.clear();
    consent.analytics.log(AnalyticsEvent("print_done"));
    consent.analytics.log(AnalyticsEvent("screen_view", {{"screen", "x"}}));
    consent.analytics.set(AnalyticsUserProperty::notificationsEnabled, std::string("banner"));
    consent.analytics.set(AnalyticsUserProperty::notificationsEnabled, std::nullopt);
    EXPECT_EQ(client->calls, (std::vector<std::string>{"event print_done", "event screen_view +1",
                                                       "property notifications_enabled=banner",
                                                       "property notifications_enabled=<none>"}));

    // Denied: off, data reset, waiting reports deleted; a later grant only turns collection on.
    placeReport(reports, "crash-2-2.txt");
    client->calls.clear();
    consent.analytics.setConsent(AnalyticsConsent::denied);
    EXPECT_EQ(client->calls, (std::vector<std::string>{"off", "reset"}));
    EXPECT_FALSE(CrashReporter::isCollectionEnabled());
    EXPECT_TRUE(CrashReporter::pendingReports().empty());
    client->calls.clear();
    consent.analytics.setConsent(AnalyticsConsent::granted);
    EXPECT_EQ(client->calls, (std::vector<std::string>{"on"}));

    consent.analytics.setConsent(AnalyticsConsent::undecided);
    EXPECT_FALSE(CrashReporter::isCollectionEnabled());
}

TEST(CrashReports, EachCrashWritesOneOwnerOnlyReportWhileCollectionIsOn) {
    struct Case {
        const char* how;
        int signalNumber;
        const char* cause;
    };
    const std::vector<Case> cases = {
        {"segv", SIGSEGV, "SIGSEGV"},
        {"abort", SIGABRT, "SIGABRT"},
        {"throw", SIGABRT, "uncaught exception"},
    };
    for (const Case& c : cases) {
        for (const bool on : {true, false}) {
            SCOPED_TRACE(std::string(c.how) + (on ? " on" : " off"));
            TestFolder folder;
            const auto reports = folder.path() / "CrashReports";
            // ASan's own handler stays out of the way: the report is what is tested.
            const pid_t child = testprocess::spawn({PAVLUNE_CRASH_PROBE, reports.string(), on ? "on" : "off", c.how},
                                                   {{"ASAN_OPTIONS", "handle_segv=0:handle_abort=0:detect_leaks=0"},
                                                    {"SECRET_VARIABLE", "do-not-report"}});
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, c.signalNumber);

            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(reports)) files.push_back(entry.path());
            ASSERT_EQ(files.size(), on ? 1u : 0u);
            if (!on) continue;
            struct stat fileStatus {};
            ASSERT_EQ(::stat(files[0].c_str(), &fileStatus), 0);
            EXPECT_EQ(fileStatus.st_mode & 0777, 0600u);
            const std::string report = readTextFile(files[0]);
            EXPECT_EQ(report.rfind("signal: " + std::to_string(c.signalNumber) + "\ncause: " + c.cause + "\ntime: ", 0), 0u)
                << report;
            EXPECT_NE(report.find("\nversion: 9.8.7\nbacktrace:\n"), std::string::npos) << report;
            EXPECT_NE(report.find("crash_probe"), std::string::npos) << report;
            EXPECT_EQ(report.find("do-not-report"), std::string::npos);
        }
    }
}

TEST(ReportingSupport, AConfiguredInstalledRunStartsWithTheStoredConsent) {
    TestFolder folder;
    ScopedVariable data("XDG_DATA_HOME", (folder.path() / "data").c_str());
    Consent consent(folder);
    consent.analytics.setConsent(AnalyticsConsent::granted);
    ReportingSupport::Setup setup;
    setup.installedRun = true;
    setup.settings = {QUrl(QStringLiteral("https://127.0.0.1:9/")), "app-key"};
    setup.transport = std::make_shared<NetworkTransport>();
    setup.crashFolder = folder.path() / "CrashReports";
    const int before = menubartest::appLogCount("Reporting started consent=granted");
    EXPECT_NE(ReportingSupport::start(setup, consent.analytics), nullptr);
    EXPECT_EQ(menubartest::appLogCount("Reporting started consent=granted") - before, 1);
    EXPECT_TRUE(CrashReporter::isCollectionEnabled());
    consent.analytics.setConsent(AnalyticsConsent::denied);
    EXPECT_FALSE(CrashReporter::isCollectionEnabled());
}
