#include "ui/tray/Tray.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QEvent>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QSvgRenderer>
#include <QSystemTrayIcon>

#include "app/AppModel.h"
#include "ui/tray/StatusMenuWidget.h"

static void initTrayIconResources() { Q_INIT_RESOURCE(icons); }

namespace pavlune {

QIcon programIcon() {
    initTrayIconResources();
    return QIcon::fromTheme(QStringLiteral("pavlune"), QIcon(QStringLiteral(":/icons/pavlune.svg")));
}

QIcon trayIcon(const QPalette& palette) {
    initTrayIconResources();
    QSvgRenderer glyph(QStringLiteral(":/icons/pavlune-symbolic.svg"));
    const QColor ink = palette.color(QPalette::WindowText);
    QColor edge = ink.lightness() < 128 ? QColor(255, 255, 255) : QColor(0, 0, 0);
    edge.setAlphaF(0.55);
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48}) {
        const int inset = size / 16;
        QImage shape(size, size, QImage::Format_ARGB32_Premultiplied);
        shape.fill(Qt::transparent);
        {
            QPainter p(&shape);
            glyph.render(&p, QRectF(inset, inset, size - 2 * inset, size - 2 * inset));
        }
        const auto tinted = [&shape](const QColor& colour) {
            QImage image = shape;
            QPainter p(&image);
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(image.rect(), colour);
            return image;
        };
        QImage out(size, size, QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::transparent);
        QPainter p(&out);
        const QImage halo = tinted(edge);
        for (const QPoint offset : {QPoint(-1, 0), QPoint(1, 0), QPoint(0, -1), QPoint(0, 1)}) p.drawImage(offset, halo);
        // Over the edge, not instead of it: the edge shows where the shape does not.
        p.drawImage(0, 0, tinted(ink));
        p.end();
        icon.addPixmap(QPixmap::fromImage(out));
    }
    return icon;
}

Tray::Tray(AppModel& model, std::function<void(StatusMenuAction)> perform, std::function<void()> noTray, QObject* parent)
    : QObject(parent), model_(model), perform_(std::move(perform)), noTray_(std::move(noTray)), menu_(std::make_unique<QMenu>()) {
    icon_ = new QSystemTrayIcon(trayIcon(QApplication::palette()), this);
    // The printer's name, as plain text; the scheduler's answer may come after the tray is up.
    const auto showName = [this] { icon_->setToolTip(QString::fromStdString(model_.printerName()).toHtmlEscaped()); };
    showName();
    connect(&model_, &AppModel::printerNameChanged, this, showName);
    icon_->setContextMenu(menu_.get());
    rebuild();
    connect(menu_.get(), &QMenu::aboutToShow, this, &Tray::rebuild);
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger) return;
        // A StatusNotifierItem host only reports a left click: the menu then. XEmbed trays open
        // the menu on a right click only, and a popup on the left click's release would be closed
        // by the same click: the control panel instead.
        if (statusNotifierHost_) menu_->popup(QCursor::pos());
        else if (perform_) perform_(StatusMenuAction::openSettings);
    });
    watchStatusNotifierHost();

    rebuildTimer_.setSingleShot(true);
    rebuildTimer_.setInterval(0);
    connect(&rebuildTimer_, &QTimer::timeout, this, &Tray::rebuild);
    for (const auto signal : {&AppModel::printerNameChanged, &AppModel::activityChanged, &AppModel::isUpdateRequiredChanged,
                              &AppModel::printerInstalledChanged, &AppModel::isSignedInChanged, &AppModel::accountEmailChanged,
                              &AppModel::availableUpdateChanged, &AppModel::isKeyringWaitingChanged}) {
        connect(&model_, signal, this, &Tray::rebuildSoon);
    }

    icon_->show();
    // Looking through the icon themes the first time takes longer than the rest of the tray's
    // start, so the themed icon is asked for once the tray is up.
    QTimer::singleShot(0, this, &Tray::updateIcon);
    // Every widget hears of a new desktop palette; the menu is the tray's own.
    menu_->installEventFilter(this);
    trayWait_.start();
    trayCheck_.setInterval(100);
    connect(&trayCheck_, &QTimer::timeout, this, &Tray::checkTray);
    trayCheck_.start();
    checkTray();
}

// Whether a StatusNotifierItem host is there is followed on the bus as it changes, so a click asks the bus nothing.
void Tray::watchStatusNotifierHost() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    auto* watch = new QDBusServiceWatcher(watcher, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watch, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) {
                hostChangeSeen_ = true;
                statusNotifierHost_ = !owner.isEmpty();
                updateIcon();
            });
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    ask << watcher;
    auto* answer = new QDBusPendingCallWatcher(bus.asyncCall(ask), this);
    connect(answer, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        const QDBusPendingReply<bool> reply = *call;
        // A change seen meanwhile is newer than this answer.
        if (reply.isValid() && !hostChangeSeen_) {
            statusNotifierHost_ = reply.value();
            updateIcon();
        }
        call->deleteLater();
    });
}

// A StatusNotifierItem host given a theme icon's name looks it up itself and draws a one-colour
// icon in the panel's colour; anything else shows our pixels, drawn for the desktop's palette.
void Tray::updateIcon() {
    if (!icon_) return;
    const QString symbolic = QStringLiteral("pavlune-symbolic");
    if (statusNotifierHost_ && QIcon::hasThemeIcon(symbolic)) icon_->setIcon(QIcon::fromTheme(symbolic));
    else icon_->setIcon(trayIcon(QApplication::palette()));
}

bool Tray::eventFilter(QObject* watched, QEvent* event) {
    if (watched == menu_.get() && event->type() == QEvent::ApplicationPaletteChange) updateIcon();
    return QObject::eventFilter(watched, event);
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
