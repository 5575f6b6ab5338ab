#pragma once

#include <optional>

#include <QPointer>
#include <QWidget>

#include "async/SharedTask.h"
#include "panel/SettingsSection.h"

class QListWidget;
class QScrollArea;
class QVBoxLayout;

namespace pavlune {

class ControlPanelSource;

// The control panel's root: the sections in a sidebar beside the selected section's cards in a
// scrolling column. Each selection builds the section anew and deletes the one before.
class SettingsView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int sidebarWidth = 190;
    // The section column is no wider than this, its lines kept short enough to read in a wide window.
    static constexpr int maximumColumnWidth = 760;

    SettingsView(ControlPanelSource& source, std::optional<SettingsSection> section = std::nullopt,
                 QWidget* parent = nullptr);

    std::optional<SettingsSection> section() const { return section_; }
    // Selects a section as a click on its sidebar row does; the same section again does nothing.
    void select(SettingsSection section);

    QListWidget* sidebar() const { return sidebar_; }
    QScrollArea* detail() const { return scroll_; }
    // The widget of the section shown.
    QWidget* sectionWidget() const { return current_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void build();
    QWidget* makeSection(SettingsSection section);

    QPointer<ControlPanelSource> source_;
    std::optional<SettingsSection> section_;
    QListWidget* sidebar_;
    QScrollArea* scroll_;
    QVBoxLayout* column_;
    QWidget* current_ = nullptr;
    // The refresh of the account details started by the last showing; let go when hidden.
    SharedTask<void> refresh_;
};

}  // namespace pavlune
