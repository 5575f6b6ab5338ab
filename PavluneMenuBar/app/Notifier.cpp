#include "app/Notifier.h"

#include "DesktopNotifications.h"
#include "DiagnosticLog.h"
#include "Error.h"
#include "analytics/AppAnalytics.h"

namespace pavlune {

Notifier::Notifier(std::shared_ptr<DesktopNotifications> notifications, AppAnalytics& analytics, bool installedRun)
    : notifications_(std::move(notifications)), analytics_(analytics), installedRun_(installedRun) {}

QCoro::Task<> Notifier::requestAuthorization() {
    if (!installedRun_) co_return;
    if (co_await notifications_->serverAvailable()) {
        analytics_.set(AnalyticsUserProperty::notificationsEnabled, std::string("banner"));
        co_return;
    }
    const Error error("PavluneMenuBar.NotifierError", "no notification server answers on the session bus",
                      "org.freedesktop.Notifications", 1);
    DiagnosticLog::app().write("app.log", "Notification authorization failed", &error);
    analytics_.set(AnalyticsUserProperty::notificationsEnabled, std::string("off"));
}

void Notifier::post(const QString& title, const QString& body) {
    DiagnosticLog::app().write("app.log", "Notification: " + title.toStdString());
    if (!installedRun_) return;
    notifications_->notify(title, body);
}

}  // namespace pavlune
