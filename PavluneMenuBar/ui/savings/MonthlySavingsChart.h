#pragma once

#include <vector>

#include <QWidget>

#include "panel/SavingsChartLayout.h"
#include "savings/SavingsMonth.h"
#include "settings/MarketProfile.h"

class QScrollArea;

namespace pavlune {

// The line chart of the cost saved per month: a fixed money axis beside a plot that scrolls, and
// is scrolled to the newest month whenever the chart is shown.
class MonthlySavingsChart final : public QWidget {
    Q_OBJECT
public:
    explicit MonthlySavingsChart(QWidget* parent = nullptr);
    void setMonths(std::vector<SavingsMonthTotal> months, const MarketProfile& market);
    const SavingsChartLayout& layout() const { return layout_; }
    QScrollArea* scrollArea() const { return scroll_; }
    QWidget* plot() const { return plot_; }
    const std::vector<SavingsMonthTotal>& months() const { return months_; }
    const MarketProfile& market() const { return market_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void scrollToEnd();

    std::vector<SavingsMonthTotal> months_;
    MarketProfile market_;
    SavingsChartLayout layout_;
    QWidget* axis_;
    QWidget* plot_;
    QScrollArea* scroll_;
};

}  // namespace pavlune
