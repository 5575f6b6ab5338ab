#include "ui/savings/MonthlySavingsChart.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>

#include "text/DateText.h"
#include "ui/savings/SavingsLabels.h"
#include "ui/toolkit/Toolkit.h"

namespace pavlune {

using namespace savings_labels;

namespace {

class ChartAxis final : public QWidget {
public:
    explicit ChartAxis(MonthlySavingsChart& chart) : QWidget(&chart), chart_(chart) {}

protected:
    void paintEvent(QPaintEvent*) override {
        const SavingsChartLayout& layout = chart_.layout();
        QPainter painter(this);
        painter.setFont(ui::font(10));
        painter.setPen(ui::color(ui::ColorRole::secondaryText, this));
        const double boxWidth = layout.geometry.axisWidth - 3;
        for (std::size_t k = 0; k < layout.axisLabels.size(); ++k) {
            const QRectF box(0, layout.axisLabelY[k] - 8, boxWidth, 16);
            painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, qs(layout.axisLabels[k]));
        }
    }

private:
    MonthlySavingsChart& chart_;
};

class ChartPlot final : public QWidget {
public:
    explicit ChartPlot(MonthlySavingsChart& chart) : QWidget(), chart_(chart) { setMouseTracking(true); }

protected:
    void paintEvent(QPaintEvent*) override {
        const SavingsChartLayout& layout = chart_.layout();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(ui::color(ui::ColorRole::separator, this), 0.8));
        for (const double y : layout.gridY) painter.drawLine(QPointF(0, y), QPointF(layout.plotWidth, y));

        const QColor accent = ui::color(ui::ColorRole::accent, this);
        if (!layout.solidLine.empty()) {
            QPen pen(accent, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            pen.setMiterLimit(10);
            painter.setPen(pen);
            painter.drawPolyline(layout.solidLine.data(), static_cast<int>(layout.solidLine.size()));
        }
        if (layout.dashedSegment) {
            QPen pen(accent, 2.6, Qt::CustomDashLine, Qt::RoundCap, Qt::MiterJoin);
            pen.setMiterLimit(10);
            pen.setDashPattern({7.8 / 2.6, 5.2 / 2.6});  // in units of the pen width
            pen.setDashOffset(0);
            painter.setPen(pen);
            painter.drawLine(*layout.dashedSegment);
        }

        painter.setFont(ui::font(10));
        const auto& months = chart_.months();
        for (std::size_t i = 0; i < months.size(); ++i) {
            const QPointF centre = layout.monthLabelCentre(i);
            QRectF box(0, 0, layout.geometry.step, 14);
            box.moveCenter(centre);
            painter.setPen(ui::color(ui::ColorRole::secondaryText, this));
            painter.drawText(box, Qt::AlignCenter, qs(savingsMonthText(months[i].month, true)));
        }
        for (const QPointF& point : layout.points) {
            painter.setPen(QPen(Qt::white, 1));
            painter.setBrush(accent);
            const double r = SavingsChartLayout::markerDiameter / 2;
            painter.drawEllipse(point, r, r);
        }
    }

    bool event(QEvent* event) override {
        if (event->type() == QEvent::ToolTip) {
            auto* help = static_cast<QHelpEvent*>(event);
            const std::optional<std::size_t> index = chart_.layout().monthAt(help->pos());
            if (!index) {
                QToolTip::hideText();
                event->ignore();
                return true;
            }
            QToolTip::showText(help->globalPos(), toolTip(*index), this);
            return true;
        }
        return QWidget::event(event);
    }

public:
    QString toolTip(std::size_t index) const {
        const SavingsMonthTotal& month = chart_.months().at(index);
        return lt("%@：%@ページ、%@相当", month.pages, {savingsMonthText(month.month, false), pageCountText(month.pages),
                                          chart_.market().formatCurrency(month.cost)});
    }

private:
    MonthlySavingsChart& chart_;
};

}  // namespace

MonthlySavingsChart::MonthlySavingsChart(QWidget* parent)
    : QWidget(parent), market_(MarketProfile::resolve("US")), layout_({}, market_) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 0);
    row->setSpacing(0);
    row->setAlignment(Qt::AlignTop);
    axis_ = new ChartAxis(*this);
    axis_->setFixedSize(static_cast<int>(layout_.geometry.axisWidth), static_cast<int>(layout_.geometry.height));
    row->addWidget(axis_, 0, Qt::AlignTop);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setFixedHeight(static_cast<int>(layout_.geometry.height) + 20);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scroll_->viewport()->setAutoFillBackground(false);
    plot_ = new ChartPlot(*this);
    scroll_->setWidget(plot_);
    plot_->setAutoFillBackground(false);  // the card shows through, as behind the axis
    row->addWidget(scroll_, 1);
    setFixedHeight(4 + scroll_->height());
}

void MonthlySavingsChart::setMonths(std::vector<SavingsMonthTotal> months, const MarketProfile& market) {
    months_ = std::move(months);
    market_ = market;
    layout_ = SavingsChartLayout(months_, market_, layout_.geometry);
    // The plot, then a 1-point anchor at its end.
    plot_->setFixedSize(static_cast<int>(layout_.plotWidth) + 1, static_cast<int>(layout_.geometry.height));
    axis_->update();
    plot_->update();
}

void MonthlySavingsChart::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // After the current layout pass, when the scroll range is known.
    QTimer::singleShot(0, this, &MonthlySavingsChart::scrollToEnd);
}

void MonthlySavingsChart::scrollToEnd() { scroll_->horizontalScrollBar()->setValue(scroll_->horizontalScrollBar()->maximum()); }

}  // namespace pavlune
