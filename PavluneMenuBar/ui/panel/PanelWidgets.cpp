#include "ui/panel/PanelWidgets.h"

#include <algorithm>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QTextLayout>
#include <QVBoxLayout>

#include "Localization.h"

namespace pavlune::panel {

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

QLabel* commandText(std::string_view command, QWidget* parent) {
    QLabel* label = ui::makeLabel(QString::fromUtf8(command.data(), static_cast<qsizetype>(command.size())), ui::TextStyle::body, parent);
    QFont fixed = label->font();
    fixed.setFamilies({QStringLiteral("monospace")});
    fixed.setStyleHint(QFont::Monospace);
    label->setFont(fixed);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QLabel* secondaryText(const QString& value, QWidget* parent, ui::TextStyle style) {
    QLabel* label = ui::makeLabel(value, style, parent);
    ui::setTextColor(label, ui::ColorRole::secondaryText);
    return label;
}

namespace {

// Keeps a labelled row's name and value on one baseline. A line with Japanese in it, drawn from
// the fallback font, stands taller than a Latin one: with their tops aligned, "Appleアカウント"
// would sit lower than the address beside it.
class SharedBaseline final : public QObject {
public:
    SharedBaseline(QWidget* row, QLabel* name, QLabel* value) : QObject(row), name_(name), value_(value) {
        row->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // A new text or font asks the row for a new layout.
        if (event->type() == QEvent::LayoutRequest) align();
        return QObject::eventFilter(watched, event);
    }

private:
    static qreal firstAscent(const QLabel& label) {
        QTextLayout layout(label.text().isEmpty() ? QStringLiteral(" ") : label.text(), label.font());
        layout.beginLayout();
        QTextLine line = layout.createLine();
        if (label.wordWrap() && label.width() > 0) line.setLineWidth(label.width());
        layout.endLayout();
        return line.ascent();
    }

    void align() {
        const int gap = qRound(firstAscent(*value_) - firstAscent(*name_));
        name_->setContentsMargins(0, std::max(gap, 0), 0, 0);
        value_->setContentsMargins(0, std::max(-gap, 0), 0, 0);
    }

    QLabel* name_;
    QLabel* value_;
};

}  // namespace

QLabel* labelledRow(const QString& label, QVBoxLayout* into, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    QLabel* name = secondaryText(label, row);
    name->setWordWrap(false);
    // A selectable text is laid out on another path than a plain one and sits a pixel or two
    // higher: the name takes the same path, so that the two share a baseline.
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(name, 0, Qt::AlignTop);
    QLabel* value = text({}, row);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(value, 1, Qt::AlignTop);
    new SharedBaseline(row, name, value);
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
