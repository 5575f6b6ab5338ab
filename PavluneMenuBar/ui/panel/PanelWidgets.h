#pragma once

// Small pieces the control panel's sections share: looked-up texts, rows, buttons and links.

#include <initializer_list>
#include <string>
#include <string_view>

#include <QPushButton>
#include <QString>

#include "text/LocalizedText.h"
#include "ui/toolkit/Toolkit.h"

class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace pavlune::panel {

// A push button whose text is shown literally ("&" is no shortcut mark).
QPushButton* button(const QString& text, QWidget* parent);

// A link: a flat button in the accent colour that opens its address through the panel's
// workspace, never by itself.
class LinkButton final : public QPushButton {
    Q_OBJECT
public:
    LinkButton(const QString& text, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColor();
};

QLabel* text(const QString& value, QWidget* parent, ui::TextStyle style = ui::TextStyle::body);
QLabel* secondaryText(const QString& value, QWidget* parent, ui::TextStyle style = ui::TextStyle::body);

// A command for the terminal: in the fixed-width font, selectable, shown literally.
QLabel* commandText(std::string_view command, QWidget* parent);

// "Label    value" on one line; the value label is returned for updating.
QLabel* labelledRow(const QString& label, QVBoxLayout* into, QWidget* parent);

// A column with no margins, the section stack's 16 px between its children.
QVBoxLayout* sectionColumn(QWidget* widget);
// A row with no margins, its children vertically centred and pushed to the leading edge.
QHBoxLayout* buttonRow(QWidget* widget, int spacing = -1);

}  // namespace pavlune::panel
