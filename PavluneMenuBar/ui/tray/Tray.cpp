#include "ui/tray/Tray.h"

#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

#include "app/AppModel.h"
#include "ui/tray/StatusMenuWidget.h"

static void initTrayIconResources() { Q_INIT_RESOURCE(icons); }

namespace pavlune {

QIcon printerIcon() {
    initTrayIconResources();
    return QIcon(QStringLiteral(":/icons/pavlune.svg"));
}

Tray::Tray(AppModel& model, std::function<void(StatusMenuAction)> perform, std::function<void()> noTray, QObject* parent)
    : QObject(parent), model_(model), perform_(std::move(perform)), noTray_(std::move(noTray)), menu_(std::make_unique<QMenu>()) {
    icon_ = new QSystemTrayIcon(printerIcon(), this);
    // The printer's name, as plain text; the scheduler's answer may come after the tray is up.
    const auto showName = [this] { icon_->setToolTip(QString::fromStdString(model_.printerName()).toHtmlEscaped()); };
    showName();
    connect(&model_, &AppModel::printerNameChanged, this, showName);
    icon_->setContextMenu(menu_.get());
    rebuild();
    connect(menu_.get(), &QMenu::aboutToShow, this, &Tray::rebuild);
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // XEmbed trays open the menu on a right click only: a popup on the left click's release
        // would be closed by the same click.
        if (reason == QSystemTrayIcon::Trigger && statusNotifierHost_) menu_->popup(QCursor::pos());
    });
    watchStatusNotifierHost();

    rebuildTimer_.setSingleShot(true);
    rebuildTimer_.setInterval(0);
    connect(&rebuildTimer_, &QTimer::timeout, this, &Tray::rebuild);
    for (const auto signal : {&AppModel::printerNameChanged, &AppModel::activityChanged, &AppModel::isUpdateRequiredChanged,
                              &AppModel::printerInstalledChanged, &AppModel::isSignedInChanged, &AppModel::accountEmailChanged,
                              &AppModel::availableUpdateChanged}) {
        connect(&model_, signal, this, &Tray::rebuildSoon);
    }

    icon_->show();
    // A desktop theme may draw the icon its own way. Looking through the icon themes the first
    // time takes longer than the rest of the tray's start, so it is asked once the tray is up.
    QTimer::singleShot(0, this, [this] {
        const QString themed = QStringLiteral("pavlune");
        if (QIcon::hasThemeIcon(themed)) icon_->setIcon(QIcon::fromTheme(themed));
    });
    trayWait_.start();
    trayCheck_.setInterval(100);
    connect(&trayCheck_, &QTimer::timeout, this, &Tray::checkTray);
    trayCheck_.start();
    checkTray();
}

// A StatusNotifierItem host shows the menu on a right click; a left click only activates. Whether
// one is there is followed on the bus as it changes, so a click asks the bus nothing.
void Tray::watchStatusNotifierHost() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    auto* watch = new QDBusServiceWatcher(watcher, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watch, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) {
                hostChangeSeen_ = true;
                statusNotifierHost_ = !owner.isEmpty();
            });
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    ask << watcher;
    auto* answer = new QDBusPendingCallWatcher(bus.asyncCall(ask), this);
    connect(answer, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        const QDBusPendingReply<bool> reply = *call;
        // A change seen meanwhile is newer than this answer.
        if (reply.isValid() && !hostChangeSeen_) statusNotifierHost_ = reply.value();
        call->deleteLater();
    });
}

Tray::~Tray() {
    // The icon goes before the menu it shows.
    delete icon_;
    icon_ = nullptr;
}

void Tray::rebuild() {
    fillStatusMenu(*menu_, buildStatusMenu(StatusMenuState::of(model_)), perform_);
}

// Many changes in one turn make one rebuild, after the change.
void Tray::rebuildSoon() { rebuildTimer_.start(); }

void Tray::checkTray() {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        trayCheck_.stop();
        return;
    }
    if (trayWait_.elapsed() < trayWaitMs) return;
    trayCheck_.stop();
    if (noTray_) noTray_();
}

}  // namespace pavlune
