#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace pavlune {

class AppAnalytics;
class DesktopNotifications;

// The application's one way to the desktop's notifications. Only an installed run shows any; a
// run from the build tree logs its posts and makes no bus call.
class Notifier {
public:
    Notifier(std::shared_ptr<DesktopNotifications> notifications, AppAnalytics& analytics, bool installedRun);

    // Nothing asks for permission here; what the desktop offers is reported as the
    // "notifications_enabled" user property: "banner" when a notification server answers, "off"
    // (after logging "Notification authorization failed") when none does.
    QCoro::Task<> requestAuthorization();

    // Logs "Notification: " and the title (never the body), then shows one new notification.
    void post(const QString& title, const QString& body);

private:
    std::shared_ptr<DesktopNotifications> notifications_;
    AppAnalytics& analytics_;
    bool installedRun_;
};

}  // namespace pavlune
