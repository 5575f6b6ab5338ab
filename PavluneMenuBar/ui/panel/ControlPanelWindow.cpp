#include "ui/panel/ControlPanelWindow.h"

#include "ui/panel/AppModelPanelSource.h"
#include "ui/panel/PanelWidgets.h"
#include "ui/panel/SettingsView.h"

namespace pavlune {

ControlPanelWindow::ControlPanelWindow(AppModel& model, ControlPanelSeams seams, std::optional<SettingsSection> section,
                                       QWidget* parent)
    : QMainWindow(parent), owned_(std::make_unique<AppModelPanelSource>(model, std::move(seams))), source_(owned_.get()) {
    setUp(section);
}

ControlPanelWindow::ControlPanelWindow(ControlPanelSource& source, std::optional<SettingsSection> section, QWidget* parent)
    : QMainWindow(parent), source_(&source) {
    setUp(section);
}

ControlPanelWindow::~ControlPanelWindow() {
    // The view goes before the source it shows.
    delete takeCentralWidget();
}

void ControlPanelWindow::setUp(std::optional<SettingsSection> section) {
    setWindowTitle(lt("パヴルン コントロールパネル"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    setMinimumSize(minimumWidth, minimumHeight);
    resize(defaultWidth, defaultHeight);
    view_ = new SettingsView(*source_, section, this);
    setCentralWidget(view_);
}

void ControlPanelWindow::showSection(SettingsSection section) {
    view_->select(section);
    present();
}

void ControlPanelWindow::present() {
    show();
    raise();
    activateWindow();
}

}  // namespace pavlune
