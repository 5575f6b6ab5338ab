#include "panel/SavingsChartLayout.h"

#include <algorithm>

#include "savings/SavingsCalculator.h"
#include "settings/DecimalFormatting.h"

namespace pavlune {

SavingsChartLayout::SavingsChartLayout(const std::vector<SavingsMonthTotal>& months, const MarketProfile& market,
                                       const SavingsChartGeometry& geometryValue)
    : geometry(geometryValue) {
    Decimal maximum;
    for (const SavingsMonthTotal& month : months) maximum = std::max(maximum, month.cost);
    axisStep = SavingsCalculator::axisStep(maximum, market.printCostStep);
    scaleTop = axisStep * Decimal(4);
    const double top = scaleTop.toDouble();

    for (std::size_t i = 0; i < months.size(); ++i) {
        const double ratio = top > 0 ? months[i].cost.toDouble() / top : 0;
        points.emplace_back(static_cast<double>(i) * geometry.step + geometry.step / 2,
                            geometry.plotTop + (1 - ratio) * geometry.plotHeight);
    }
    for (int k = 0; k <= 4; ++k) {
        axisLabels.push_back(axisLabel(axisStep * Decimal(k), market));
        axisLabelY.push_back(geometry.plotTop + geometry.plotHeight * (4 - k) / 4);
    }
    for (int n = 4; n >= 0; --n) gridY.push_back(geometry.plotTop + geometry.plotHeight * n / 4);
    if (points.size() >= 3) solidLine.assign(points.begin(), points.end() - 1);
    if (points.size() >= 2) dashedSegment = QLineF(points[points.size() - 2], points.back());
    plotWidth = static_cast<double>(months.size()) * geometry.step + 16;
}

QPointF SavingsChartLayout::monthLabelCentre(std::size_t index) const {
    return {points.at(index).x(), geometry.plotTop + geometry.plotHeight + 15};
}

std::optional<std::size_t> SavingsChartLayout::monthAt(const QPointF& point) const {
    for (std::size_t i = points.size(); i-- > 0;) {
        QRectF area(0, 0, markerHitSize, markerHitSize);
        area.moveCenter(points[i]);
        if (area.contains(point)) return i;
    }
    return std::nullopt;
}

std::string SavingsChartLayout::axisLabel(const Decimal& amount, const MarketProfile& market) {
    const int ownDigits = std::max(0, -amount.exponent());
    const int digits = std::max(market.fractionDigits, ownDigits);
    if (digits == market.fractionDigits) return market.formatCurrency(amount);
    const std::optional<std::string> number = formatDecimal(amount, market.numberLocaleIdentifier, digits, true);
    return market.currencyPrefix + (number ? *number : amount.toString());
}

}  // namespace pavlune
