#include <gtest/gtest.h>

#include "DesktopNotifications.h"
#include "MenuBarTestSupport.h"
#include "RunTask.h"
#include "analytics/AppAnalytics.h"
#include "RecordingAnalyticsSink.h"
#include "app/Notifier.h"

using namespace pavlune;
using testing_support::runTask;

namespace {

class RecordingNotifications final : public DesktopNotifications {
public:
    QCoro::Task<bool> serverAvailable() override {
        ++asked;
        co_return server;
    }
    void notify(const QString& title, const QString& body) override { posted.emplace_back(title, body); }

    bool server = true;
    int asked = 0;
    std::vector<std::pair<QString, QString>> posted;
};

struct Fixture {
    explicit Fixture(bool installed) : notifier(notifications, analytics, installed) { analytics.setSink(sink); }
    std::shared_ptr<RecordingNotifications> notifications = std::make_shared<RecordingNotifications>();
    AppAnalytics analytics;
    std::shared_ptr<RecordingAnalyticsSink> sink = std::make_shared<RecordingAnalyticsSink>();
    Notifier notifier;
};

}  // namespace

TEST(Notifier, ReportsWhatTheDesktopOffersInAnInstalledRun) {
    struct Case {
        bool server;
        const char* value;
        int failureLines;
    };
    for (const Case c : {Case{true, "banner", 0}, Case{false, "off", 1}}) {
        SCOPED_TRACE(c.value);
        Fixture f(true);
        f.notifications->server = c.server;
        const int before = menubartest::appLogCount("Notification authorization failed");
        runTask(f.notifier.requestAuthorization());
        EXPECT_EQ(menubartest::appLogCount("Notification authorization failed") - before, c.failureLines);
        const auto calls = f.sink->calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].name, "notifications_enabled");
        EXPECT_EQ(calls[0].value, std::optional<std::string>(c.value));
    }
}

TEST(Notifier, PostsEveryNoticeAndLogsOnlyItsTitle) {
    Fixture f(true);
    f.notifier.post(QStringLiteral("Printed"), QStringLiteral("secret body"));
    f.notifier.post(QStringLiteral("Printed"), QStringLiteral("secret body"));
    f.notifier.post(QString(), QStringLiteral("x"));
    EXPECT_EQ(f.notifications->posted.size(), 3u);
    EXPECT_EQ(menubartest::appLogCount("Notification: Printed"), 2);
    EXPECT_EQ(menubartest::appLog().find("secret body"), std::string::npos);
}

TEST(Notifier, ARunFromTheBuildTreeLogsButShowsAndAsksNothing) {
    Fixture f(false);
    runTask(f.notifier.requestAuthorization());
    f.notifier.post(QStringLiteral("From the build tree"), QStringLiteral("b"));
    EXPECT_EQ(f.notifications->asked, 0);
    EXPECT_TRUE(f.notifications->posted.empty());
    EXPECT_TRUE(f.sink->calls().empty());
    EXPECT_EQ(menubartest::appLogCount("Notification: From the build tree"), 1);
}
