#pragma once

#include <QString>
#include <QCoro/QCoroTask>

namespace pavlune {

// The desktop's notification service.
class DesktopNotifications {
public:
    virtual ~DesktopNotifications() = default;
    // Whether a notification server answers on the session bus.
    virtual QCoro::Task<bool> serverAvailable() = 0;
    // Shows one new notification; title and body are plain text. Submitted and not followed.
    virtual void notify(const QString& title, const QString& body) = 0;
};

}  // namespace pavlune
