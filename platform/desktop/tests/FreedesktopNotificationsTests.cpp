/*
 * Checks FreedesktopNotifications against python-dbusmock's notification daemon on a private bus,
 * by reading the calls the mock logged. Posts reach the server only as the event loop runs, so
 * notifyCalls drains events until enough of them are in the log. The tests cover how the body is
 * written for servers with and without markup, the order of early posts, and a bus with no server
 * or no connection at all.
 */
#include <gtest/gtest.h>

#include <QThread>

#include "FreedesktopNotifications.h"
#include "PrivateSessionBus.h"
#include "RunTask.h"

using namespace pavlune;
using testing_support::runTask;

namespace {

// Waits (running the event loop) until the mock logged `count` Notify calls.
std::vector<std::string> notifyCalls(const std::filesystem::path& log, std::size_t count) {
    for (int i = 0; i < 500; ++i) {
        testing_support::drainEvents();
        auto calls = PrivateSessionBus::calls(log, "Notify");
        // The count is a minimum: more calls are returned if they are there, so the callers' exact
        // size checks also catch a surplus already logged.
        if (calls.size() >= count) return calls;
        QThread::msleep(10);
    }
    return PrivateSessionBus::calls(log, "Notify");
}

}  // namespace

TEST(FreedesktopNotifications, EachPostIsOneNewNotificationWithItsBodyShownAsGiven) {
    struct Case {
        const char* name;
        std::vector<std::string> mockArguments;
        const char* body;  // as the server receives it
    };
    // The same body, "<b>x</b> & y", is posted in both cases. The second mock announces only
    // "body" as its capability, so the text has to go out unescaped, or its user would see
    // "&lt;b&gt;".
    const std::vector<Case> cases = {
        {"server reads markup", {"--template", "notification_daemon"}, "&lt;b&gt;x&lt;/b&gt; &amp; y"},
        {"server without markup",
         {"--template", "notification_daemon", "-p", R"({"capabilities": "body"})"},
         "<b>x</b> & y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateSessionBus session;
        const auto log = session.mock(QStringLiteral("org.freedesktop.Notifications"), c.mockArguments);
        FreedesktopNotifications notifications(session.bus());
        EXPECT_TRUE(runTask(notifications.serverAvailable()));
        // Equal posts are still two notifications: nothing replaces an earlier one.
        notifications.notify(QStringLiteral("Printed <doc>"), QStringLiteral("<b>x</b> & y"));
        notifications.notify(QStringLiteral("Printed <doc>"), QStringLiteral("<b>x</b> & y"));
        const auto calls = notifyCalls(log, 2);
        ASSERT_EQ(calls.size(), 2u);
        for (const std::string& call : calls) {
            // Matches the arguments after the application's name: 0 as the id to replace, meaning
            // a new notification, an empty icon, the title and the body. The title keeps its
            // "<doc>" unescaped with both servers.
            EXPECT_NE(call.find(" 0 \"\" \"Printed <doc>\" \"" + std::string(c.body) + "\""), std::string::npos) << call;
        }
    }
}

TEST(FreedesktopNotifications, PostsMadeBeforeTheServerAnsweredGoOutInOrder) {
    PrivateSessionBus session;
    const auto log = session.mock(QStringLiteral("org.freedesktop.Notifications"), {"--template", "notification_daemon"});
    FreedesktopNotifications notifications(session.bus());
    // The event loop does not run between these posts, so they pile up before the server's answer
    // can be handled.
    for (int i = 0; i < 5; ++i) notifications.notify(QStringLiteral("n%1").arg(i), QString());
    const auto calls = notifyCalls(log, 5);
    ASSERT_EQ(calls.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_NE(calls[i].find("\"n" + std::to_string(i) + "\""), std::string::npos);
    // Five waiting posts share one question about the capabilities.
    EXPECT_EQ(PrivateSessionBus::calls(log, "GetCapabilities").size(), 1u);
}

TEST(FreedesktopNotifications, WithoutAServerNothingIsAvailable) {
    PrivateSessionBus session;
    FreedesktopNotifications notifications(session.bus());
    EXPECT_FALSE(runTask(notifications.serverAvailable()));
    notifications.notify(QStringLiteral("t"), QStringLiteral("b"));  // goes nowhere, and does not fail
    testing_support::drainEvents();

    // No connection was ever made under this name, so the object is not connected; the question
    // must still get an answer instead of hanging.
    FreedesktopNotifications disconnected(QDBusConnection(QStringLiteral("no-such-connection")));
    EXPECT_FALSE(runTask(disconnected.serverAvailable()));
}
