#pragma once

#include <QPointer>
#include <QWidget>

#include "panel/SavingsSource.h"

class QLabel;

namespace pavlune {

class MonthlySavingsChart;

// The savings to date, optionally with the monthly chart.
class SavingsCard final : public QWidget {
    Q_OBJECT
public:
    SavingsCard(SavingsSource& source, bool includeMonthlyChart, QWidget* parent = nullptr);
    MonthlySavingsChart* chart() const { return chart_; }
    void refresh();

private:
    QPointer<SavingsSource> source_;
    bool includeChart_;
    QLabel* amount_;
    QLabel* pages_;
    QLabel* chartTitle_ = nullptr;
    MonthlySavingsChart* chart_ = nullptr;
    QLabel* placeholder_ = nullptr;
};

}  // namespace pavlune
