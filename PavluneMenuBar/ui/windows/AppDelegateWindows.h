#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include "app/AppDelegate.h"

namespace pavlune {

class AppModel;

// A top-level widget as one of the delegate's windows. Closing hides it; the host keeps it.
class WidgetWindowHost : public QObject {
    Q_OBJECT
public:
    explicit WidgetWindowHost(QWidget* window, QObject* parent = nullptr);
    ~WidgetWindowHost() override;

    QWidget* window() const { return window_; }
    // Shown, raised and asked for focus; the desktop may refuse the focus (focus-stealing
    // prevention, Wayland), which leaves the window visible behind others. Centred on its screen
    // the first time; later it opens where the user left it.
    void showWindow();
    // Runs each time the window is hidden by the program or the user; a minimised window is not.
    void onHidden(std::function<void()> hidden) { hidden_ = std::move(hidden); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> window_;
    std::function<void()> hidden_;
    bool placed_ = false;
};

// What the program's windows are built from: each function makes its top-level widget.
struct WindowBuilders {
    std::function<QWidget*(SettingsSection section, std::function<void()> openGuide)> controlPanel;
    std::function<QWidget*()> setupGuide;
    struct Downloader {
        std::shared_ptr<void> owned;  // the downloader's model and what it needs; kept with the window
        QWidget* window = nullptr;
        std::function<void()> reload;
    };
    std::function<Downloader()> downloader;
};

// The delegate's windows on widgets, and the tray.
class WidgetWindowFactory final : public AppWindowFactory {
public:
    WidgetWindowFactory(AppModel& model, WindowBuilders builders);

    std::unique_ptr<ControlPanelHost> makeControlPanel(SettingsSection section, std::function<void()> openGuide) override;
    std::unique_ptr<SetupGuideHost> makeSetupGuide(std::function<void()> closed) override;
    std::unique_ptr<DownloaderHost> makeDownloader() override;
    std::unique_ptr<StatusItemHost> makeStatusItem(std::function<void(StatusMenuAction)> perform,
                                                   std::function<void()> noTray) override;

private:
    AppModel& model_;
    WindowBuilders builders_;
};

}  // namespace pavlune
