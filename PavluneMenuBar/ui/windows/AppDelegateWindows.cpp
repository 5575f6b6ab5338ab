#include "ui/windows/AppDelegateWindows.h"

#include <QEvent>
#include <QLayout>
#include <QMainWindow>
#include <QMenuBar>
#include <QTimer>
#include <QWindow>

#include "Localization.h"
#include "app/AppModel.h"
#include "ui/tray/StatusMenuWidget.h"
#include "ui/tray/Tray.h"
#include "ui/toolkit/Toolkit.h"

namespace pavlune {

WidgetWindowHost::WidgetWindowHost(QWidget* window, QObject* parent) : QObject(parent), window_(window) {
    window_->installEventFilter(this);
}

WidgetWindowHost::~WidgetWindowHost() {
    // Going away with the program is no close the window reports.
    hidden_ = nullptr;
    if (window_) window_->removeEventFilter(this);
    delete window_.data();
}

void WidgetWindowHost::showWindow() {
    if (!window_) return;
    if (!placed_) {
        placed_ = true;
        ui::centreOnScreen(*window_);
    }
    if (window_->isMinimized()) window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

bool WidgetWindowHost::eventFilter(QObject* watched, QEvent* event) {
    // A spontaneous hide is the window manager's (minimising); the program's own hide and a close
    // by the user are not.
    if (watched == window_ && event->type() == QEvent::Hide && !event->spontaneous() && hidden_) hidden_();
    return QObject::eventFilter(watched, event);
}

namespace {

class WidgetControlPanel final : public ControlPanelHost {
public:
    WidgetControlPanel(AppModel& model, QWidget* window) : model_(model), host_(window) {}

    void showAndRaise() override { host_.showWindow(); }
    QWindow* anchor() override { return host_.window() ? host_.window()->windowHandle() : nullptr; }

    void showStatusMenuBar(std::function<void(StatusMenuAction)> perform) override {
        QWidget* window = host_.window();
        if (!window || bar_) return;
        bar_ = new QMenuBar(window);
        if (auto* main = qobject_cast<QMainWindow*>(window)) main->setMenuBar(bar_);
        else if (window->layout()) window->layout()->setMenuBar(bar_);
        QMenu* menu = bar_->addMenu(statusMenuActionText(L("パヴルン")));
        AppModel& model = model_;
        const auto rebuild = [menu, &model, perform] { fillStatusMenu(*menu, buildStatusMenu(StatusMenuState::of(model)), perform); };
        rebuild();
        QObject::connect(menu, &QMenu::aboutToShow, menu, rebuild);
    }

private:
    AppModel& model_;
    WidgetWindowHost host_;
    QPointer<QMenuBar> bar_;
};

class WidgetSetupGuide final : public SetupGuideHost {
public:
    WidgetSetupGuide(QWidget* window, std::function<void()> closed) : host_(window) { host_.onHidden(std::move(closed)); }
    void showAndRaise() override { host_.showWindow(); }

private:
    WidgetWindowHost host_;
};

class WidgetDownloader final : public DownloaderHost {
public:
    explicit WidgetDownloader(WindowBuilders::Downloader parts) : parts_(std::move(parts)), host_(parts_.window) {}

    void showAndRaise() override { host_.showWindow(); }
    void reload() override {
        // A hidden window reloads its list itself when it is shown again.
        if (host_.window() && host_.window()->isVisible() && parts_.reload) parts_.reload();
    }

private:
    WindowBuilders::Downloader parts_;
    WidgetWindowHost host_;
};

}  // namespace

WidgetWindowFactory::WidgetWindowFactory(AppModel& model, WindowBuilders builders) : model_(model), builders_(std::move(builders)) {}

std::unique_ptr<ControlPanelHost> WidgetWindowFactory::makeControlPanel(SettingsSection section, std::function<void()> openGuide) {
    return std::make_unique<WidgetControlPanel>(model_, builders_.controlPanel(section, std::move(openGuide)));
}

std::unique_ptr<SetupGuideHost> WidgetWindowFactory::makeSetupGuide(std::function<void()> closed) {
    return std::make_unique<WidgetSetupGuide>(builders_.setupGuide(), std::move(closed));
}

std::unique_ptr<DownloaderHost> WidgetWindowFactory::makeDownloader() {
    return std::make_unique<WidgetDownloader>(builders_.downloader());
}

std::unique_ptr<StatusItemHost> WidgetWindowFactory::makeStatusItem(std::function<void(StatusMenuAction)> perform,
                                                                    std::function<void()> noTray) {
    return std::make_unique<Tray>(model_, std::move(perform), std::move(noTray));
}

}  // namespace pavlune
