#include "ui/panel/PanelWidgets.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Localization.h"

namespace pavlune::panel {

QString qs(const std::string& text) { return QString::fromStdString(text); }
QString lt(std::string_view key) { return qs(L(key)); }
QString lt(std::string_view key, std::initializer_list<std::string_view> arguments) { return qs(L(key, arguments)); }

QPushButton* button(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(QString(text).replace(u'&', QStringLiteral("&&")), parent);
    b->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return b;
}

LinkButton::LinkButton(const QString& text, QWidget* parent)
    : QPushButton(QString(text).replace(u'&', QStringLiteral("&&")), parent) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0px; text-align: left; }"));
    applyColor();
}

void LinkButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) applyColor();
}

void LinkButton::applyColor() {
    QPalette p = palette();
    const QColor accent = ui::color(ui::ColorRole::accent, p);
    if (p.color(QPalette::ButtonText) == accent) return;
    p.setColor(QPalette::ButtonText, accent);
    setPalette(p);
}

QLabel* text(const QString& value, QWidget* parent, ui::TextStyle style) { return ui::makeLabel(value, style, parent); }

QLabel* secondaryText(const QString& value, QWidget* parent, ui::TextStyle style) {
    QLabel* label = ui::makeLabel(value, style, parent);
    ui::setTextColor(label, ui::ColorRole::secondaryText);
    return label;
}

QLabel* labelledRow(const QString& label, QVBoxLayout* into, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    QLabel* name = secondaryText(label, row);
    name->setWordWrap(false);
    layout->addWidget(name, 0, Qt::AlignTop);
    QLabel* value = text({}, row);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(value, 1, Qt::AlignTop);
    into->addWidget(row);
    return value;
}

QVBoxLayout* sectionColumn(QWidget* widget) {
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    return layout;
}

QHBoxLayout* buttonRow(QWidget* widget, int spacing) {
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    if (spacing >= 0) layout->setSpacing(spacing);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return layout;
}

}  // namespace pavlune::panel
