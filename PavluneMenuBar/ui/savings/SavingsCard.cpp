#include "ui/savings/SavingsCard.h"

#include <QLabel>
#include <QTimeZone>
#include <QVBoxLayout>

#include "ui/savings/MonthlySavingsChart.h"
#include "ui/savings/SavingsLabels.h"
#include "ui/toolkit/Card.h"
#include "ui/toolkit/Toolkit.h"

namespace pavlune {

using namespace savings_labels;

SavingsCard::SavingsCard(SavingsSource& source, bool includeMonthlyChart, QWidget* parent)
    : QWidget(parent), source_(&source), includeChart_(includeMonthlyChart) {
    QVBoxLayout* layout = column(this, 0);
    auto* card = new ui::Card(lt("紙節約の実績"), ui::ColorRole::accent, this);
    layout->addWidget(card);
    card->addWidget(secondary(lt("紙に印刷しなかったページ数から、節約できた紙印刷コストを表示します。"), card));
    card->addWidget(bold(lt("現在までの節約額"), card));
    amount_ = figure(card);
    card->addWidget(amount_);
    pages_ = ui::makeLabel({}, ui::TextStyle::body, card);
    card->addWidget(pages_);
    if (includeChart_) {
        chartTitle_ = bold(lt("月別の節約額"), card);
        // Padding as a spacer: a wrapping label's height ignores its own margins.
        card->contentLayout()->addSpacing(14);
        card->addWidget(chartTitle_);
        chart_ = new MonthlySavingsChart(card);
        card->contentLayout()->addWidget(chart_);
        placeholder_ = secondary({}, card);
        card->addWidget(placeholder_);
    }
    for (auto signal : {&SavingsSource::savingsChanged, &SavingsSource::unitPriceChanged, &SavingsSource::savingsLoadingChanged}) {
        connect(&source, signal, this, &SavingsCard::refresh);
    }
    refresh();
}

void SavingsCard::refresh() {
    if (!source_) return;
    const SavingsCalculator savings = source_->savings();
    const MarketProfile& market = source_->market();
    amount_->setText(lt("約 %@", {market.formatCurrency(savings.totalCost())}));
    pages_->setText(lt("%@枚分の紙印刷を置き換えました", savings.totalPages(), {pageCountText(savings.totalPages())}));
    if (!includeChart_) return;
    std::vector<SavingsMonthTotal> months = savings.chartMonths(source_->now(), QTimeZone::systemTimeZone());
    const bool empty = months.empty();
    chart_->setMonths(std::move(months), market);
    chart_->setVisible(!empty);
    placeholder_->setVisible(empty);
    placeholder_->setText(source_->savingsLoading() ? lt("実績を取得中です…") : lt("月別の実績はまだありません。"));
}

}  // namespace pavlune
