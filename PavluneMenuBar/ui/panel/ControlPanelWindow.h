#pragma once

#include <memory>
#include <optional>

#include <QMainWindow>

#include "panel/SettingsSection.h"

namespace pavlune {

class AppModel;
class ControlPanelSource;
class SettingsView;
struct ControlPanelSeams;

// The control panel's window: 820 × 600, no smaller than every section's cards need (in the
// desktop's font), made once and kept when closed, so the section chosen last is shown again. A
// main window, so that a menu bar can be added where there is no tray.
class ControlPanelWindow final : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int defaultWidth = 820;
    static constexpr int defaultHeight = 600;
    static constexpr int minimumWidth = 680;
    static constexpr int minimumHeight = 440;

    // Over the application model and the program's windows and tools.
    ControlPanelWindow(AppModel& model, ControlPanelSeams seams, std::optional<SettingsSection> section = std::nullopt,
                       QWidget* parent = nullptr);
    // Over any source, which must outlive the window.
    explicit ControlPanelWindow(ControlPanelSource& source, std::optional<SettingsSection> section = std::nullopt,
                                QWidget* parent = nullptr);
    ~ControlPanelWindow() override;

    // Selects the section, then shows the window in front.
    void showSection(SettingsSection section);
    // Shows the window in front on the section it had.
    void present();

    SettingsView* settingsView() const { return view_; }
    ControlPanelSource& source() const { return *source_; }

private:
    void setUp(std::optional<SettingsSection> section);

    std::unique_ptr<ControlPanelSource> owned_;
    ControlPanelSource* source_;
    SettingsView* view_ = nullptr;
};

}  // namespace pavlune
