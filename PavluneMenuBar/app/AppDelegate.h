#pragma once

#include <QObject>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>

#include <QCoro/QCoroTask>

#include "app/StatusMenu.h"
#include "panel/SettingsSection.h"

class QWindow;

namespace pavlune {

class AppModel;

// A window of the program as the delegate sees it; made once and kept for the run.
class AppWindowHost {
public:
    virtual ~AppWindowHost() = default;
    // Shows the window and brings it forward as far as the desktop lets a program do that
    // (focus-stealing prevention and Wayland may keep it behind).
    virtual void showAndRaise() = 0;
};

class ControlPanelHost : public AppWindowHost {
public:
    // The window a sign-in started from it is anchored on.
    virtual QWindow* anchor() = 0;
    // Where no tray shows the status menu: the same menu as the window's menu bar.
    virtual void showStatusMenuBar(std::function<void(StatusMenuAction)> perform) = 0;
};

class SetupGuideHost : public AppWindowHost {};

class DownloaderHost : public AppWindowHost {
public:
    // A fresh list for a window that is shown again; the host owns the downloader's model.
    virtual void reload() = 0;
};

// The status item: the tray icon with its menu. The delegate keeps it for the run.
class StatusItemHost {
public:
    virtual ~StatusItemHost() = default;
};

// Makes the windows and the status item; the real one on widgets, fakes in tests.
class AppWindowFactory {
public:
    virtual ~AppWindowFactory() = default;
    // `section` is the one selected when the panel opens; `openGuide` is its way to the guide.
    virtual std::unique_ptr<ControlPanelHost> makeControlPanel(SettingsSection section, std::function<void()> openGuide) = 0;
    // `closed` runs each time the guide window closes, whether or not the guide was finished.
    virtual std::unique_ptr<SetupGuideHost> makeSetupGuide(std::function<void()> closed) = 0;
    virtual std::unique_ptr<DownloaderHost> makeDownloader() = 0;
    // `perform` runs a chosen menu item; `noTray` runs once when no tray turned up in time.
    virtual std::unique_ptr<StatusItemHost> makeStatusItem(std::function<void(StatusMenuAction)> perform,
                                                           std::function<void()> noTray) = 0;
};

// Holds the program together for the run: the launch order, the status item, the three windows
// (each made on first use and kept), the URLs of launches, the login item. Main thread only; the
// model and the factory outlive it.
class AppDelegate final : public QObject {
    Q_OBJECT
public:
    struct Environment {
        // An installed program registers itself to start at login; a build-tree run does not.
        bool installedRun = false;
        // Started by the login item rather than by the user: no window opens for want of a tray.
        bool startedAtLogin = false;
        std::filesystem::path program;
        // The log export with its dialogs; awaited in a task of its own.
        std::function<QCoro::Task<>()> exportLogs;
        // Ends the program.
        std::function<void()> quit;
    };

    AppDelegate(AppModel& model, AppWindowFactory& windows, Environment environment, QObject* parent = nullptr);
    ~AppDelegate() override;

    // After the consent store and reporting are set up: the login item, the status item, the
    // model's callbacks, the model's start, the setup guide when it was never completed; then
    // the URLs the program was started with.
    void launch(const QStringList& urls = {});

    // The URLs of a later launch, in order; a launch without any opens the control panel.
    void handleLaunch(const QStringList& urls);
    // Each URL on its own, in order; see routeURL.
    void openURLs(const QStringList& urls);
    // The program opened again while it runs: the control panel at home, nothing else.
    void reopen();

    void showSettings(SettingsSection section);
    void showSetupGuide();
    // Queued: the window is made or brought back on a later turn of the event loop, so two calls
    // in one turn make one window (the second call only reloads its list).
    void showDownloader();
    void perform(StatusMenuAction action);

    // Made on first use; null before.
    ControlPanelHost* controlPanel() const { return controlPanel_.get(); }
    SetupGuideHost* setupGuide() const { return setupGuide_.get(); }
    DownloaderHost* downloader() const { return downloader_.get(); }
    StatusItemHost* statusItem() const { return statusItem_.get(); }

private:
    void registerLoginItem();
    void setUpStatusItem();
    void noTray();
    void showStatusMenuBar();
    void guideClosed();
    void showDownloaderNow();

    AppModel& model_;
    AppWindowFactory& windows_;
    Environment environment_;
    std::unique_ptr<StatusItemHost> statusItem_;
    std::unique_ptr<ControlPanelHost> controlPanel_;
    std::unique_ptr<SetupGuideHost> setupGuide_;
    std::unique_ptr<DownloaderHost> downloader_;
    // No tray turned up: the panel carries the status menu as its menu bar.
    bool noTray_ = false;
    bool statusMenuBarShown_ = false;
    // The guide was opened at launch because it was never finished.
    bool firstRun_ = false;
};

}  // namespace pavlune
