#pragma once

#include <QElapsedTimer>
#include <QIcon>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

#include "app/AppDelegate.h"

class QMenu;
class QPalette;
class QSystemTrayIcon;

namespace pavlune {

class AppModel;

// The status item on Linux: a tray icon (StatusNotifierItem or XEmbed, whichever the desktop has)
// with the printer icon, the printer's name as tooltip and the status menu. The menu is rebuilt
// before each opening and whenever the model changes, as D-Bus hosts show a copy they cached. A
// left click opens the menu where the host shows none of its own on it, else the control panel.
class Tray final : public QObject, public StatusItemHost {
    Q_OBJECT
public:
    // How long a tray may take to turn up before `noTray` runs.
    static constexpr int trayWaitMs = 3000;

    Tray(AppModel& model, std::function<void(StatusMenuAction)> perform, std::function<void()> noTray,
         QObject* parent = nullptr);
    ~Tray() override;

    QSystemTrayIcon& icon() { return *icon_; }
    QMenu& menu() { return *menu_; }
    // Fills the menu from the model's current values.
    void rebuild();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildSoon();
    void checkTray();
    void watchStatusNotifierHost();
    void updateIcon();

    AppModel& model_;
    std::function<void(StatusMenuAction)> perform_;
    std::function<void()> noTray_;
    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon* icon_ = nullptr;
    QTimer rebuildTimer_;
    QTimer trayCheck_;
    QElapsedTimer trayWait_;
    bool statusNotifierHost_ = false;
    bool hostChangeSeen_ = false;
};

// The program's icon, for its windows: the desktop theme's "pavlune", else our own.
QIcon programIcon();

// The tray's printer in one colour: the palette's text colour, with a thin edge in the opposite
// one so that it shows on a panel of either kind.
QIcon trayIcon(const QPalette& palette);

}  // namespace pavlune
