#pragma once

// The control panel's savings views, over a SavingsSource. Each view builds its widgets once and
// follows the source's signals by changing texts and visibility, so typed text survives.

#include <functional>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "savings/SavingsChartLayout.h"
#include "savings/SavingsSource.h"

class QLabel;
class QLineEdit;
class QScrollArea;
class QToolButton;
class QGridLayout;
class QVBoxLayout;

namespace pavlune {

class UnitPriceEditorModel;

namespace ui {
class BusySpinner;
class Card;
}  // namespace ui

// Starts a sign-in presented over `anchor` (the button's own window). The application model's
// signIn joins a press to a sign-in already running.
using SignInStarter = std::function<void(QWidget* anchor)>;

// The page count in the decimal style of the application's language: "1,234".
std::string pageCountText(std::int64_t pages);

// The one sign-in button: every press starts a sign-in over the button's window.
class SignInButton final : public QWidget {
    Q_OBJECT
public:
    explicit SignInButton(SignInStarter starter, QWidget* parent = nullptr);
    QWidget* button() const { return button_; }

private:
    SignInStarter starter_;
    QWidget* button_;
};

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

// The field, stepper and unit with which the user sets the per-page price.
class UnitPriceEditor final : public QWidget {
    Q_OBJECT
public:
    explicit UnitPriceEditor(SavingsSource& source, QWidget* parent = nullptr);
    QLineEdit* field() const { return field_; }
    QToolButton* upButton() const { return up_; }
    QToolButton* downButton() const { return down_; }
    QLabel* unitLabel() const { return unit_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    UnitPriceEditorModel* model_;
    QLineEdit* field_;
    QToolButton* up_;
    QToolButton* down_;
    QLabel* unit_;
};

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

// The recent months with records as small cards, two a row, newest first.
class MonthlySavingsCards final : public QWidget {
    Q_OBJECT
public:
    explicit MonthlySavingsCards(SavingsSource& source, QWidget* parent = nullptr);
    void refresh();

private:
    QPointer<SavingsSource> source_;
    QGridLayout* grid_;
};

// The control panel's savings section.
class SavingsSection final : public QWidget {
    Q_OBJECT
public:
    SavingsSection(SavingsSource& source, SignInStarter starter, QWidget* parent = nullptr);
    void refresh();
    SavingsCard* savingsCard() const { return savingsCard_; }
    UnitPriceEditor* editor() const { return editor_; }

private:
    QPointer<SavingsSource> source_;
    QWidget* signedOut_;
    QWidget* signedIn_;
    QLabel* pages_;
    QLabel* priceLine_;
    ui::BusySpinner* spinner_;
    QLabel* error_;
    QLabel* defaultPrice_;
    UnitPriceEditor* editor_;
    SavingsCard* savingsCard_;
    MonthlySavingsCards* monthCards_;
};

}  // namespace pavlune
