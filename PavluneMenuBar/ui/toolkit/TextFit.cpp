#include "ui/toolkit/TextFit.h"

#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <optional>

namespace pavlune::ui {

namespace {

constexpr char elidesProperty[] = "pavluneElidesText";
// Rounding of fractional metrics is no cut.
constexpr int slack = 1;

QString sizeText(QSize size) { return QStringLiteral("%1×%2").arg(size.width()).arg(size.height()); }

QString needs(QSize needed, QSize has) { return QStringLiteral("needs %1 in %2").arg(sizeText(needed), sizeText(has)); }

bool exceeds(QSize needed, QSize has) {
    return needed.width() > has.width() + slack || needed.height() > has.height() + slack;
}

std::optional<QString> labelCut(const QLabel& label) {
    // Wrapped text at the width it has, as high as it then needs.
    const QSize needed = label.wordWrap() ? QSize(label.width(), label.heightForWidth(label.width())) : label.sizeHint();
    if (exceeds(needed, label.size())) return needs(needed, label.size());
    return std::nullopt;
}

std::optional<QString> buttonCut(const QAbstractButton& button) {
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text = button.text();
    option.icon = button.icon();
    option.iconSize = button.iconSize();
    QStyle::SubElement element = QStyle::SE_PushButtonContents;
    if (qobject_cast<const QCheckBox*>(&button)) {
        element = QStyle::SE_CheckBoxContents;
    } else if (qobject_cast<const QRadioButton*>(&button)) {
        element = QStyle::SE_RadioButtonContents;
    } else if (const auto* push = qobject_cast<const QPushButton*>(&button)) {
        if (push->isFlat()) option.features |= QStyleOptionButton::Flat;
        if (push->autoDefault()) option.features |= QStyleOptionButton::AutoDefaultButton;
    } else {
        return std::nullopt;
    }
    const QRect room = button.style()->subElementRect(element, &option, &button);
    QSize needed = button.fontMetrics().size(Qt::TextShowMnemonic, button.text());
    if (!button.icon().isNull()) needed.rwidth() += button.iconSize().width() + 4;
    if (exceeds(needed, room.size())) return needs(needed, room.size());
    return std::nullopt;
}

// Whether the widget's box lies inside every widget holding it up to `root`. A scroll area's
// content may lie below the fold (or beside it, where it scrolls sideways); only what shows of it
// is held to the widgets further out.
std::optional<QString> runsPast(const QWidget& widget, const QWidget& root) {
    QRect box = widget.rect();
    for (const QWidget* child = &widget; child != &root && child->parentWidget() != nullptr; child = child->parentWidget()) {
        const QWidget* parent = child->parentWidget();
        if (child->isWindow()) break;
        box.translate(child->pos());
        const QRect room = parent->rect();
        const auto* area = qobject_cast<const QAbstractScrollArea*>(parent->parentWidget());
        if (area != nullptr && area->viewport() == parent) {
            const bool sideways = area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
            if (!sideways && (box.left() < room.left() - slack || box.right() > room.right() + slack))
                return QStringLiteral("runs past the side of a scroll area");
            box = box.intersected(room);
            if (box.isEmpty()) return std::nullopt;
            continue;
        }
        if (!room.adjusted(-slack, -slack, slack, slack).contains(box))
            return QStringLiteral("runs past %1").arg(parent == &root ? QStringLiteral("its window") : QString::fromLatin1(parent->metaObject()->className()));
    }
    return std::nullopt;
}

}  // namespace

void setElidesText(QWidget* widget) { widget->setProperty(elidesProperty, true); }

std::vector<ClippedText> clippedTexts(const QWidget& root) {
    std::vector<ClippedText> out;
    QList<QWidget*> widgets = root.findChildren<QWidget*>();
    widgets.prepend(const_cast<QWidget*>(&root));
    for (QWidget* widget : widgets) {
        if (widget != &root && !widget->isVisibleTo(&root)) continue;
        if (widget->property(elidesProperty).toBool()) continue;
        QString text;
        std::optional<QString> cut;
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            if (label->text().isEmpty()) continue;
            text = label->text();
            cut = labelCut(*label);
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            if (button->text().isEmpty()) continue;
            text = button->text();
            cut = buttonCut(*button);
        } else {
            continue;
        }
        if (!cut) cut = runsPast(*widget, root);
        if (cut) out.push_back({text, *cut});
    }
    return out;
}

}  // namespace pavlune::ui
