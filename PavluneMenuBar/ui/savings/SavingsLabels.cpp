/*
 * Supplies the grouped page count, the styled labels and the margin-free layout from which the
 * savings views are put together. The label builders start from ui::makeLabel and then override
 * its font, colour or wrapping, so each override has to follow that call.
 */
#include "ui/savings/SavingsLabels.h"

#include <QLabel>
#include <QVBoxLayout>

#include "AppLanguage.h"
#include "Localization.h"
#include "settings/Decimal.h"
#include "settings/DecimalFormatting.h"
#include "text/DateText.h"
#include "ui/toolkit/Toolkit.h"

namespace pavlune {

std::string pageCountText(std::int64_t pages) {
    // If the formatter returns no value, the plain digits stand in: 1234 then reads "1234",
    // without a grouping mark.
    return formatDecimal(Decimal(pages), displayLocaleIdentifier(AppLanguage::current()), 0, true)
        .value_or(std::to_string(pages));
}

namespace savings_labels {


QLabel* secondary(const QString& text, QWidget* parent) {
    QLabel* label = ui::makeLabel(text, ui::TextStyle::body, parent);
    ui::setTextColor(label, ui::ColorRole::secondaryText);
    return label;
}

QLabel* bold(const QString& text, QWidget* parent) {
    QLabel* label = ui::makeLabel(text, ui::TextStyle::body, parent);
    label->setFont(ui::font(13, QFont::Bold));
    return label;
}

QLabel* figure(QWidget* parent) {
    QLabel* label = ui::makeLabel({}, ui::TextStyle::title, parent);
    label->setFont(ui::font(22, QFont::Bold));
    label->setWordWrap(false);  // one short figure; a wrapping label may be given too little height
    ui::setTextColor(label, ui::ColorRole::accent);
    return label;
}

QVBoxLayout* column(QWidget* widget, int spacing) {
    // Given the widget, the constructor installs the layout on it, so the widget owns the layout
    // and must not already have one.
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

}  // namespace savings_labels
}  // namespace pavlune
