#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QLineF>
#include <QPointF>
#include <QRectF>

#include "savings/SavingsMonth.h"
#include "settings/Decimal.h"
#include "settings/MarketProfile.h"

namespace pavlune {

// Where the monthly savings chart draws everything, in points from the top-left corner of the
// plot (the axis column has its own origin). Computed anew for every redraw.
struct SavingsChartGeometry {
    double plotTop = 13;
    double plotHeight = 158;
    double step = 58;
    double height = 203;
    double axisWidth = 83;
};

struct SavingsChartLayout {
    static constexpr double markerDiameter = 6.5;
    static constexpr double markerHitSize = 18;

    SavingsChartGeometry geometry;
    Decimal axisStep;
    Decimal scaleTop;
    std::vector<QPointF> points;        // one per month, oldest first
    std::vector<std::string> axisLabels;  // k = 0 … 4, bottom to top
    std::vector<double> axisLabelY;       // centre of each axis label
    std::vector<double> gridY;            // n = 4 … 0, top to bottom
    std::vector<QPointF> solidLine;       // through every point but the last, when 3 or more months
    std::optional<QLineF> dashedSegment;  // into the last month, when 2 or more months
    double plotWidth = 0;

    SavingsChartLayout(const std::vector<SavingsMonthTotal>& months, const MarketProfile& market,
                       const SavingsChartGeometry& geometry = {});

    // The centre of the month label under point `index`.
    QPointF monthLabelCentre(std::size_t index) const;
    // The month whose marker area holds `point`; the newest wins where two areas overlap.
    std::optional<std::size_t> monthAt(const QPointF& point) const;

    // An axis amount as money: the market's digits, more where the amount itself has more, so
    // that a step finer than the currency still gives distinct labels.
    static std::string axisLabel(const Decimal& amount, const MarketProfile& market);
};

}  // namespace pavlune
