/*
 * Presents the paper savings of a SavingsSource as a panel of cards, a month chart and a price
 * editor. Signals of the source run refresh in SavingsSection, SavingsCard and
 * MonthlySavingsCards, and each of these rereads the totals and the market and writes them to its
 * widgets. SavingsCard also passes the months to MonthlySavingsChart, whose axis and plot paint
 * from the one layout the chart holds. Price input takes the other direction, from the editor's
 * widgets into a UnitPriceEditorModel. Constructors create the widgets before they connect signals
 * or call refresh, which relies on those widgets.
 */
#include "ui/savings/SavingsViews.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include "AppLanguage.h"
#include "text/DateText.h"
#include "Localization.h"
#include "savings/UnitPriceEditorModel.h"
#include "settings/DecimalFormatting.h"
#include "ui/toolkit/Toolkit.h"

namespace pavlune {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }
QString lt(std::string_view key) { return qs(L(key)); }
// The arguments are views, so the strings behind them must last through the call. Temporaries
// written in the braced list do, since they live until the end of the full expression.
QString lt(std::string_view key, std::initializer_list<std::string_view> arguments) { return qs(L(key, arguments)); }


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
    // The constructor installs the layout on the widget, which then owns it; a widget can hold
    // only one layout.
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// Paints the money labels in a widget of its own, outside the scroll area, so they stay in place
// while the plot scrolls. It keeps no data: every paint reads the chart's current layout.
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
            // The box is 16 high and centred on the label's y, so y = 40 gives 32 to 48. Right
            // alignment in a box 3 narrower than the axis leaves a small gap before the plot.
            const QRectF box(0, layout.axisLabelY[k] - 8, boxWidth, 16);
            painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, qs(layout.axisLabels[k]));
        }
    }

private:
    MonthlySavingsChart& chart_;
};

// Paints grid, lines, month names and markers, and answers tooltips. It starts without a parent
// because the scroll area takes ownership of it in setWidget; the chart reference is what links it
// to the data.
class ChartPlot final : public QWidget {
public:
    explicit ChartPlot(MonthlySavingsChart& chart) : QWidget(), chart_(chart) { setMouseTracking(true); }

protected:
    void paintEvent(QPaintEvent*) override {
        const SavingsChartLayout& layout = chart_.layout();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(ui::color(ui::ColorRole::separator, this), 0.8));
        // The grid is painted first so that the savings line and the markers lie over it.
        for (const double y : layout.gridY) painter.drawLine(QPointF(0, y), QPointF(layout.plotWidth, y));

        const QColor accent = ui::color(ui::ColorRole::accent, this);
        // The polyline is drawn from the vector's raw data and size, so an empty line is skipped.
        if (!layout.solidLine.empty()) {
            QPen pen(accent, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            pen.setMiterLimit(10);
            painter.setPen(pen);
            painter.drawPolyline(layout.solidLine.data(), static_cast<int>(layout.solidLine.size()));
        }
        if (layout.dashedSegment) {
            QPen pen(accent, 2.6, Qt::CustomDashLine, Qt::RoundCap, Qt::MiterJoin);
            pen.setMiterLimit(10);
            // This makes 3 pen widths on and 2 off. The round caps add 1.3 to both ends of a dash,
            // so a dash of 7.8 paints about 10.4 long and the gap of 5.2 shrinks to about 2.6.
            pen.setDashPattern({7.8 / 2.6, 5.2 / 2.6});  // in units of the pen width
            pen.setDashOffset(0);
            painter.setPen(pen);
            painter.drawLine(*layout.dashedSegment);
        }

        painter.setFont(ui::font(10));
        const auto& months = chart_.months();
        for (std::size_t i = 0; i < months.size(); ++i) {
            const QPointF centre = layout.monthLabelCentre(i);
            // Sized at the origin, then moved: moveCenter keeps the size. The width of one step
            // gives each month name its own column, without overlapping the neighbouring boxes.
            QRectF box(0, 0, layout.geometry.step, 14);
            box.moveCenter(centre);
            painter.setPen(ui::color(ui::ColorRole::secondaryText, this));
            painter.drawText(box, Qt::AlignCenter, qs(savingsMonthText(months[i].month, true)));
        }
        // Markers come last so that they cover the line, and the white rim sets them off from it.
        for (const QPointF& point : layout.points) {
            painter.setPen(QPen(Qt::white, 1));
            painter.setBrush(accent);
            const double r = SavingsChartLayout::markerDiameter / 2;
            painter.drawEllipse(point, r, r);
        }
    }

    // Tooltips are worked out on request from the pointer position, as the months are painted
    // shapes and not child widgets. The position is in plot coordinates, so scrolling needs no
    // correction.
    bool event(QEvent* event) override {
        if (event->type() == QEvent::ToolTip) {
            auto* help = static_cast<QHelpEvent*>(event);
            const std::optional<std::size_t> index = chart_.layout().monthAt(help->pos());
            if (!index) {
                // Between months, a tooltip still open from the previous month is closed, and the
                // event is marked as not consumed.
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
        // at() throws for an index outside months(), so the index must come from the layout made
        // for the same months, as monthAt's does.
        const SavingsMonthTotal& month = chart_.months().at(index);
        return lt("%@：%@ページ、%@相当", {savingsMonthText(month.month, false), pageCountText(month.pages),
                                          chart_.market().formatCurrency(month.cost)});
    }

private:
    MonthlySavingsChart& chart_;
};

}  // namespace

std::string pageCountText(std::int64_t pages) {
    // No value from the formatter means plain digits instead: 1234 is then shown as "1234" and not
    // "1,234".
    return formatDecimal(Decimal(pages), displayLocaleIdentifier(AppLanguage::current()), 0, true)
        .value_or(std::to_string(pages));
}

SignInButton::SignInButton(SignInStarter starter, QWidget* parent) : QWidget(parent), starter_(std::move(starter)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* button = new QPushButton(lt("Appleでサインイン"), this);
    button->setIcon(ui::symbolIcon("key", button->palette().color(QPalette::ButtonText)));
    layout->addWidget(button);
    layout->addStretch();
    button_ = button;
    // Anchored on the button's own window: the desktop's key window is often none (focus
    // stealing prevention, Wayland), which would make a dead button.
    connect(button, &QPushButton::clicked, this, [this] {
        // An empty starter makes the press do nothing, where calling it would throw. window() is
        // looked up at the press, so the anchor is right even if the button has moved to another
        // window since.
        if (starter_) starter_(window());
    });
}

// Starts with no months and the US market, which stand until the first setMonths. market_ must
// stay declared before layout_, because members are initialised in declaration order and the
// layout is built from the market. The geometry of this empty layout already supplies the fixed
// sizes below.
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
    // The 20 extra points leave room under the plot for the horizontal scroll bar.
    scroll_->setFixedHeight(static_cast<int>(layout_.geometry.height) + 20);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scroll_->viewport()->setAutoFillBackground(false);
    plot_ = new ChartPlot(*this);
    // setWidget reparents the plot and turns its background filling on, so the call that turns it
    // off has to come afterwards.
    scroll_->setWidget(plot_);
    plot_->setAutoFillBackground(false);  // the card shows through, as behind the axis
    row->addWidget(scroll_, 1);
    // The 4 is the row's top margin. The scroll area's height is read back, so it must have been
    // fixed before this.
    setFixedHeight(4 + scroll_->height());
}

// Replaces months, market and layout together, so that an index found in the layout fits the
// months. The vector is taken by value and moved in.
void MonthlySavingsChart::setMonths(std::vector<SavingsMonthTotal> months, const MarketProfile& market) {
    months_ = std::move(months);
    market_ = market;
    // Built only after both members are set, since it reads them. Passing the old geometry on
    // keeps the sizes fixed in the constructor valid.
    layout_ = SavingsChartLayout(months_, market_, layout_.geometry);
    // The plot, then a 1-point anchor at its end.
    plot_->setFixedSize(static_cast<int>(layout_.plotWidth) + 1, static_cast<int>(layout_.geometry.height));
    // The axis keeps its size, and so does the plot when the width has not changed, so a resize
    // cannot be relied on to repaint them.
    axis_->update();
    plot_->update();
}

void MonthlySavingsChart::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // After the current layout pass, when the scroll range is known.
    QTimer::singleShot(0, this, &MonthlySavingsChart::scrollToEnd);
}

// The maximum is 0 when the plot fits into the view, so a short chart stays where it is. This runs
// on showing and not from setMonths, so new data does not pull the reader away from an older
// month.
void MonthlySavingsChart::scrollToEnd() { scroll_->horizontalScrollBar()->setValue(scroll_->horizontalScrollBar()->maximum()); }

// The model is a child of the editor and holds the price text; the widgets only pass input to it
// and show its answer. It is created first because the field and the unit label take their initial
// texts from it.
UnitPriceEditor::UnitPriceEditor(SavingsSource& source, QWidget* parent)
    : QWidget(parent), model_(new UnitPriceEditorModel(source, this)) {
    QVBoxLayout* layout = column(this, 6);
    layout->addWidget(bold(lt("計算に使う1ページあたりの紙印刷単価"), this));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    field_ = new QLineEdit(model_->text(), this);
    field_->setAlignment(Qt::AlignRight);
    field_->setFixedWidth(90);
    row->addWidget(field_);
    auto* stepper = new QWidget(this);
    QVBoxLayout* arrows = column(stepper, 0);
    up_ = new QToolButton(stepper);
    up_->setArrowType(Qt::UpArrow);
    up_->setFixedSize(18, 12);
    down_ = new QToolButton(stepper);
    down_->setArrowType(Qt::DownArrow);
    down_->setFixedSize(18, 12);
    arrows->addWidget(up_);
    arrows->addWidget(down_);
    row->addWidget(stepper);
    unit_ = secondary(model_->unitText(), this);
    unit_->setWordWrap(false);
    row->addWidget(unit_);
    row->addStretch();
    layout->addLayout(row);

    // textEdited is emitted for the user's typing but not for setText, so text written back by the
    // model does not return to it as input.
    connect(field_, &QLineEdit::textEdited, model_, &UnitPriceEditorModel::setText);
    connect(field_, &QLineEdit::returnPressed, model_, &UnitPriceEditorModel::commit);
    connect(model_, &UnitPriceEditorModel::textChanged, field_, [this](const QString& text) {
        // QLineEdit::setText moves the cursor to the end. Skipping equal text keeps the cursor in
        // place when the model merely echoes what was typed.
        if (field_->text() != text) field_->setText(text);
    });
    connect(up_, &QToolButton::clicked, model_, &UnitPriceEditorModel::stepUp);
    connect(down_, &QToolButton::clicked, model_, &UnitPriceEditorModel::stepDown);
}

void UnitPriceEditor::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, for example when a minimised window is
    // restored. Leaving those out keeps a half-typed price, while a show by the application starts
    // afresh.
    if (!event->spontaneous()) model_->reset();
}

// Without the monthly chart, its title, chart and placeholder are not created and keep their null
// defaults, so code that uses them must check includeChart_ first, and callers of chart() must
// expect null.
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
    // The loading signal matters here because the placeholder's wording depends on it.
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
    pages_->setText(lt("%@枚分の紙印刷を置き換えました", {pageCountText(savings.totalPages())}));
    // The members used below are null without the chart, so the return has to stand before them.
    if (!includeChart_) return;
    std::vector<SavingsMonthTotal> months = savings.chartMonths(source_->now(), QTimeZone::systemTimeZone());
    // Read before the vector is moved into the chart, as its contents cannot be relied on
    // afterwards.
    const bool empty = months.empty();
    chart_->setMonths(std::move(months), market);
    // Chart and placeholder take turns: one is visible exactly when the other is hidden.
    chart_->setVisible(!empty);
    placeholder_->setVisible(empty);
    placeholder_->setText(source_->savingsLoading() ? lt("実績を取得中です…") : lt("月別の実績はまだありません。"));
}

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
    // Loading changes are not followed, because with no recent months the whole widget is hidden
    // and has no waiting text to show.
    connect(&source, &SavingsSource::savingsChanged, this, &MonthlySavingsCards::refresh);
    connect(&source, &SavingsSource::unitPriceChanged, this, &MonthlySavingsCards::refresh);
    refresh();
}

namespace {

// One month's cost and page count, with texts fixed at construction. A change of data or price is
// shown by replacing the cell, not by updating it.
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
        QLabel* pages = ui::makeLabel(lt("%@ ページ", {pageCountText(total.pages)}), ui::TextStyle::callout, this);
        ui::setTextColor(pages, ui::ColorRole::secondaryText);
        layout->addWidget(pages);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // A pen 1 wide is centred on the path, so half of it would fall outside the widget. Moving
        // the edges in by 0.5 prevents that: a cell 100 wide gets a path from 0.5 to 99.5 and a
        // border from 0 to 100.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
        QColor fill = ui::color(ui::ColorRole::textBackground, this);
        // The current month gets a faint accent tint at 12 percent opacity in place of the plain
        // text background.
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

// Rebuilds the whole grid, because the number of months may differ from one call to the next.
void MonthlySavingsCards::refresh() {
    if (!source_) return;
    // takeAt(0) moves the remaining items up and returns null once the grid is empty, which ends
    // the loop. It hands over only the layout item, so widget and item are deleted separately, the
    // widget first as it is reached through the item.
    while (QLayoutItem* item = grid_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // One reading of the clock serves both the list and the current month, so the two agree even
    // if a month ends during the refresh.
    const QDateTime now = source_->now();
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const std::vector<SavingsMonthTotal> recent = source_->savings().recentMonths(now, zone);
    setVisible(!recent.empty());
    const SavingsMonth current(now, zone);
    for (std::size_t i = 0; i < recent.size(); ++i) {
        auto* cell = new MonthCell(recent[i], source_->market(), recent[i].month == current, this);
        // Cells fill row by row: index 0 goes to row 0, column 0, and index 3 to row 1, column 1.
        // addWidget also reparents the cell to the widget that holds the grid.
        grid_->addWidget(cell, static_cast<int>(i / 2), static_cast<int>(i % 2));
    }
    // Equal stretch keeps the columns balanced, and a lone last card does not spread over the full
    // row.
    grid_->setColumnStretch(0, 1);
    grid_->setColumnStretch(1, 1);
}

SavingsSection::SavingsSection(SavingsSource& source, SignInStarter starter, QWidget* parent)
    : QWidget(parent), source_(&source) {
    QVBoxLayout* layout = column(this, 16);
    layout->addWidget(new ui::SectionTitle(lt("紙節約の実績"), this));

    auto* signInCard = new ui::Card(lt("サインインが必要"), ui::ColorRole::orange, this);
    signInCard->addWidget(ui::makeLabel(lt("紙印刷を置き換えた枚数と、節約できた印刷コストの試算はサインイン後に表示されます。"),
                                        ui::TextStyle::body, signInCard));
    // The starter is moved away here and must not be used further down.
    signInCard->addWidget(new SignInButton(std::move(starter), signInCard));
    signedOut_ = signInCard;
    layout->addWidget(signedOut_);

    // One container holds everything for the signed-in state, so a single setVisible switches it
    // as a whole.
    signedIn_ = new QWidget(this);
    QVBoxLayout* cards = column(signedIn_, 16);
    auto* totals = new ui::Card(lt("これまでの紙節約"), ui::ColorRole::accent, signedIn_);
    totals->addWidget(secondary(lt("パヴルンへ送ったページ数の累計です。"), totals));
    pages_ = figure(totals);
    totals->addWidget(pages_);
    priceLine_ = ui::makeLabel({}, ui::TextStyle::body, totals);
    totals->addWidget(priceLine_);
    spinner_ = new ui::BusySpinner(16, totals);
    totals->addWidget(spinner_);
    error_ = ui::makeLabel({}, ui::TextStyle::caption, totals);
    ui::setTextColor(error_, ui::ColorRole::red);
    totals->addWidget(error_);
    cards->addWidget(totals);

    auto* method = new ui::Card(lt("節約額の算出方法"), ui::ColorRole::accent, signedIn_);
    defaultPrice_ = ui::makeLabel({}, ui::TextStyle::body, method);
    method->addWidget(defaultPrice_);
    method->addWidget(ui::makeLabel(lt("実際の単価はプリンターや契約、印刷内容によって異なります。"), ui::TextStyle::body, method));
    editor_ = new UnitPriceEditor(source, method);
    method->addWidget(editor_);
    cards->addWidget(method);

    savingsCard_ = new SavingsCard(source, true, signedIn_);
    cards->addWidget(savingsCard_);
    monthCards_ = new MonthlySavingsCards(source, signedIn_);
    cards->addWidget(monthCards_);
    layout->addWidget(signedIn_);
    layout->addStretch();

    // The loop needs signals of one member-pointer type, since the braced list has a single
    // element type.
    for (auto signal : {&SavingsSource::signedInChanged, &SavingsSource::savingsChanged, &SavingsSource::unitPriceChanged,
                        &SavingsSource::savingsLoadingChanged, &SavingsSource::savingsErrorChanged}) {
        connect(&source, signal, this, &SavingsSection::refresh);
    }
    refresh();
}

// Safe to repeat, as it only sets texts and visibility. The editor is left out, so a price being
// typed is not overwritten from here, and the two savings cards follow the source through their
// own connections.
void SavingsSection::refresh() {
    if (!source_) return;
    const bool signedIn = source_->isSignedIn();
    signedOut_->setVisible(!signedIn);
    signedIn_->setVisible(signedIn);
    const SavingsCalculator savings = source_->savings();
    const MarketProfile& market = source_->market();
    pages_->setText(lt("%@ ページ", {pageCountText(savings.totalPages())}));
    priceLine_->setText(lt("1ページ%@として、約%@分の印刷コストに相当します。",
                           {market.formatCurrency(source_->unitPrice()), market.formatCurrency(savings.totalCost())}));
    spinner_->setVisible(source_->savingsLoading());
    const std::optional<std::string> error = source_->savingsError();
    error_->setVisible(error.has_value());
    // Emptied as well as hidden when there is no error, so the last message does not linger.
    error_->setText(qs(error.value_or("")));
    defaultPrice_->setText(lt("カラー印刷には、コピー用紙だけでなく、インク・トナー、プリンター本体や保守、電気代なども含まれます。一般的なオフィス向けカラー印刷の目安として、1ページ%@をデフォルトにしています。",
                              {market.formatCurrency(market.defaultPrintCostPerPage)}));
}

}  // namespace pavlune
