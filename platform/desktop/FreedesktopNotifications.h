#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

#include <deque>
#include <optional>
#include <utility>

#include "DesktopNotifications.h"

namespace pavlune {

// org.freedesktop.Notifications on the session bus. Every post is a new notification
// (replaces_id 0); calls are asynchronous and their replies not awaited.
class FreedesktopNotifications final : public QObject, public DesktopNotifications {
    Q_OBJECT
public:
    explicit FreedesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    QCoro::Task<bool> serverAvailable() override;
    void notify(const QString& title, const QString& body) override;

    // A body for a server that reads markup in bodies: & < > as entities, so it shows as given.
    static QString escapedBody(const QString& body);

private:
    void fetchCapabilities();
    void send(const QString& title, const QString& body);

    QDBusConnection bus_;
    // The server's capabilities once asked; posts made before the answer wait, in order.
    std::optional<QStringList> capabilities_;
    bool asking_ = false;
    std::deque<std::pair<QString, QString>> waiting_;
};

}  // namespace pavlune
