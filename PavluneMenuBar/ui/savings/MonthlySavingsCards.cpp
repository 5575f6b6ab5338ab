#include "ui/savings/MonthlySavingsCards.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimeZone>
#include <QVBoxLayout>

#include "text/DateText.h"
#include "ui/savings/SavingsLabels.h"
#include "ui/toolkit/Card.h"
#include "ui/toolkit/Toolkit.h"

namespace pavlune {

using namespace savings_labels;

MonthlySavingsCards::MonthlySavingsCards(SavingsSource& source, QWidget* parent) : QWidget(parent), source_(&source) {
    QVBoxLayout* layout = column(this, 0);
    auto* card = new ui::Card(lt("月ごとの節約実績"), ui::ColorRole::accent, this);
    layout->addWidget(card);
    card->addWidget(secondary(lt("過去６か月分のデータです"), card));
    auto* cells = new QWidget(card);
    card->contentLayout()->addSpacing(3);
    grid_ = new QGridLayout(cells);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(10);
    grid_->setVerticalSpacing(10);
    card->contentLayout()->addWidget(cells);
    connect(&source, &SavingsSource::savingsChanged, this, &MonthlySavingsCards::refresh);
    connect(&source, &SavingsSource::unitPriceChanged, this, &MonthlySavingsCards::refresh);
    refresh();
}

namespace {

class MonthCell final : public QWidget {
public:
    MonthCell(const SavingsMonthTotal& total, const MarketProfile& market, bool current, QWidget* parent)
        : QWidget(parent), current_(current) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 10, 8, 13);
        layout->setSpacing(2);
        QLabel* month = ui::makeLabel(qs(savingsMonthText(total.month, false)), ui::TextStyle::body, this);
        month->setFont(ui::font(13, QFont::DemiBold));
        layout->addWidget(month);
        QLabel* cost = ui::makeLabel(qs(market.formatCurrency(total.cost)), ui::TextStyle::body, this);
        cost->setFont(ui::font(19, QFont::Bold));
        ui::setTextColor(cost, ui::ColorRole::accent);
        layout->addSpacing(7);
        layout->addWidget(cost);
        QLabel* pages = ui::makeLabel(lt("%@ ページ", total.pages, {pageCountText(total.pages)}), ui::TextStyle::callout, this);
        ui::setTextColor(pages, ui::ColorRole::secondaryText);
        layout->addWidget(pages);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
        QColor fill = ui::color(ui::ColorRole::textBackground, this);
        if (current_) {
            fill = ui::color(ui::ColorRole::accent, this);
            fill.setAlphaF(0.12);
        }
        painter.fillPath(path, fill);
        painter.setPen(QPen(ui::color(ui::ColorRole::separator, this), 1));
        painter.drawPath(path);
    }

private:
    bool current_;
};

}  // namespace

void MonthlySavingsCards::refresh() {
    if (!source_) return;
    while (QLayoutItem* item = grid_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QDateTime now = source_->now();
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const std::vector<SavingsMonthTotal> recent = source_->savings().recentMonths(now, zone);
    setVisible(!recent.empty());
    const SavingsMonth current(now, zone);
    for (std::size_t i = 0; i < recent.size(); ++i) {
        auto* cell = new MonthCell(recent[i], source_->market(), recent[i].month == current, this);
        grid_->addWidget(cell, static_cast<int>(i / 2), static_cast<int>(i % 2));
    }
    grid_->setColumnStretch(0, 1);
    grid_->setColumnStretch(1, 1);
}

}  // namespace pavlune
