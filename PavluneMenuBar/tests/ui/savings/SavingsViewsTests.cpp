// The savings views over a state in memory: what each state shows, the editor under real key
// presses, the sign-in button, and pixels of the chart.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QApplication>
#include <QHelpEvent>
#include <QToolButton>
#include <QToolTip>

#include <memory>

#include "RunTask.h"
#include "ScopedVariable.h"
#include "ui/savings/MonthlySavingsChart.h"
#include "ui/savings/SavingsCard.h"
#include "ui/savings/SavingsSection.h"
#include "ui/savings/UnitPriceEditor.h"
#include "ui/toolkit/BusySpinner.h"
#include "ui/toolkit/SignInButton.h"
#include "ui/toolkit/Toolkit.h"

using namespace pavlune;
using testing_support::drainEvents;

namespace {

Decimal dec(const char* text) { return *Decimal::parse(text); }

// The texts of the labels a user would see in `root`, in widget order.
QStringList visibleTexts(QWidget& root) {
    QStringList texts;
    for (QLabel* label : root.findChildren<QLabel*>()) {
        // isVisibleTo asks whether the label would show if `root` did, so `root` itself need not
        // be on screen. Empty labels are left out of the exact list comparisons.
        if (label->isVisibleTo(&root) && !label->text().isEmpty()) texts << label->text();
    }
    return texts;
}

// Documents created in the current month and `back` months before it.
SavingsSnapshot snapshotOf(std::initializer_list<std::pair<int, std::int64_t>> monthsBackAndPages) {
    SavingsSnapshot snapshot;
    const QDateTime now = QDateTime::currentDateTime();
    std::int64_t id = 1;
    for (const auto& [back, pages] : monthsBackAndPages) {
        // The second day of the month, which keeps the timestamp away from the month's edge. Run
        // on 20 May with `back` 3, this gives 2 February.
        const QDateTime created = SavingsMonth(now, QTimeZone::systemTimeZone()).adding(-back).firstDay(QTimeZone::systemTimeZone()).addDays(1);
        snapshot.pageCounts[id] = pages;
        snapshot.createdTimes[id] = created.toSecsSinceEpoch();
        ++id;
    }
    return snapshot;
}

struct SavingsSectionFixture {
    explicit SavingsSectionFixture(const char* region = "US") : state(MarketProfile::resolve(region)) {
        section = std::make_unique<SavingsSection>(state, [this](QWidget* anchor) { anchors.push_back(anchor); });
        section->resize(560, 900);
        section->show();
        drainEvents();
    }
    QStringList texts() {
        // Updates that a setter left queued have to reach the labels before they are read.
        drainEvents();
        return visibleTexts(*section);
    }

    // Member order matters: the language is set before the first text is made, and `section`,
    // declared last, is destroyed before the state and the vector it refers to.
    ScopedVariable language{"LANGUAGE", "en"};
    SavingsState state;
    std::vector<QWidget*> anchors;
    std::unique_ptr<SavingsSection> section;
};

}  // namespace

TEST(SavingsSection, SignedOutShowsOnlyTheSignInCard) {
    SavingsSectionFixture f;
    f.state.setSignedIn(false);
    EXPECT_EQ(f.texts(), (QStringList{"Paper Savings", "Sign-in required",
                                      "The number of pages that replaced paper printing and the estimated printing cost saved "
                                      "are shown after you sign in."}));
    EXPECT_FALSE(f.section->editor()->isVisibleTo(f.section.get()));

    // Two presses, two sign-ins, each anchored on the button's own window.
    auto* button = f.section->findChild<SignInButton*>();
    ASSERT_NE(button, nullptr);
    auto* push = qobject_cast<QPushButton*>(button->button());
    EXPECT_EQ(push->text(), "Sign in with Apple");
    push->click();
    push->click();
    EXPECT_EQ(f.anchors, (std::vector<QWidget*>{f.section.get(), f.section.get()}));
}

TEST(SavingsSection, NoPagesShowZeroAndNoMonths) {
    SavingsSectionFixture f;
    // The fixture neither signs in nor sets a snapshot, so this is how a newly made state looks:
    // signed in, with no pages.
    QStringList texts = f.texts();
    EXPECT_TRUE(texts.contains("0 pages"));
    EXPECT_TRUE(texts.contains("At $0.15 per page, this is about $0.00 in printing costs."));
    EXPECT_TRUE(texts.contains("No monthly results yet."));
    EXPECT_FALSE(texts.contains("Monthly Savings"));
    EXPECT_FALSE(f.section->savingsCard()->chart()->isVisibleTo(f.section.get()));

    f.state.setSavingsLoading(true);
    // With no months to show, the loading text takes the place of the empty notice instead of
    // joining it.
    EXPECT_TRUE(f.texts().contains("Loading results…"));
    EXPECT_FALSE(f.texts().contains("No monthly results yet."));
}

TEST(SavingsSection, LoadingAndFailureShowTogetherOverTheFigures) {
    SavingsSectionFixture f;
    f.state.setSnapshot(snapshotOf({{0, 3}}));
    f.state.setSavingsLoading(true);
    f.state.setSavingsError("The server could not be reached.");
    const QStringList texts = f.texts();
    EXPECT_TRUE(texts.contains("3 pages"));
    EXPECT_TRUE(texts.contains("The server could not be reached."));
    EXPECT_TRUE(f.section->findChild<ui::BusySpinner*>()->isVisibleTo(f.section.get()));

    f.state.setSavingsLoading(false);
    f.state.setSavingsError(std::nullopt);
    EXPECT_FALSE(f.texts().contains("The server could not be reached."));
    EXPECT_FALSE(f.section->findChild<ui::BusySpinner*>()->isVisibleTo(f.section.get()));
}

TEST(SavingsSection, GroupsPageCountsAndFollowsThePriceWithoutRefresh) {
    SavingsSectionFixture f;
    // 1,000 + 234 = 1,234 pages, and 1,234 × 0.15 = 185.10.
    f.state.setSnapshot(snapshotOf({{0, 1000}, {3, 234}}));
    QStringList texts = f.texts();
    EXPECT_TRUE(texts.contains("1,234 pages"));
    EXPECT_TRUE(texts.contains("Replaced 1,234 printed pages"));
    EXPECT_TRUE(texts.contains("About $185.10"));
    EXPECT_TRUE(texts.contains("Monthly Savings"));
    const double before = f.section->savingsCard()->chart()->layout().points.back().y();

    QLineEdit* field = f.section->editor()->field();
    // Selecting first makes the typed 1 replace the old 0.15 instead of being inserted into it.
    field->selectAll();
    QTest::keyClicks(field, "1");
    QTest::keyClick(field, Qt::Key_Return);
    texts = f.texts();
    EXPECT_TRUE(texts.contains("At $1.00 per page, this is about $1,234.00 in printing costs."));
    EXPECT_TRUE(texts.contains("About $1,234.00"));
    EXPECT_TRUE(texts.contains("$1,000.00"));  // the current month's card
    // The default quoted stays the market's.
    EXPECT_TRUE(texts.filter("the default is $0.15 per page").size() == 1);
    // The axis rescales; the newest month keeps its share of it.
    EXPECT_EQ(f.section->savingsCard()->chart()->layout().axisStep, dec("500"));
    EXPECT_NE(f.section->savingsCard()->chart()->layout().points.back().y(), before);
}

TEST(UnitPriceEditor, TypedTextNeedsReturnAndSurvivesSignalsThatChangeNothing) {
    ScopedVariable language("LANGUAGE", "en");
    SavingsState state(MarketProfile::resolve("US"));
    QWidget window;
    auto* editor = new UnitPriceEditor(state, &window);
    auto* other = new QLineEdit(&window);
    other->move(0, 80);
    window.show();
    drainEvents();
    EXPECT_EQ(editor->field()->text(), "0.15");
    EXPECT_EQ(editor->unitLabel()->text(), "$/page");

    editor->field()->setFocus();
    editor->field()->selectAll();
    // The spaces stay in the field while the text is uncommitted and do not stop Return from
    // reading it as 0.5.
    QTest::keyClicks(editor->field(), " 0.5 ");
    other->setFocus();  // leaving the field commits nothing
    drainEvents();
    EXPECT_EQ(state.unitPrice(), dec("0.15"));
    EXPECT_EQ(editor->field()->text(), " 0.5 ");

    // Rewriting the field on every call of the setter would wipe out the half-typed text; it has
    // to survive because the price is still 0.15.
    state.setUnitPrice(dec("0.15"));  // an equal assignment
    EXPECT_EQ(editor->field()->text(), " 0.5 ");

    editor->field()->setFocus();
    // Return commits the text, and the field is then rewritten with two decimals: " 0.5 " becomes
    // 0.50.
    QTest::keyClick(editor->field(), Qt::Key_Return);
    EXPECT_EQ(state.unitPrice(), dec("0.5"));
    EXPECT_EQ(editor->field()->text(), "0.50");

    // A real change of price, so the field is rewritten. The 7 typed next is never committed, and
    // the state keeps 0.
    state.setUnitPrice(dec("0"));
    editor->field()->selectAll();
    QTest::keyClicks(editor->field(), "7");
    editor->downButton()->click();  // nothing below 0
    EXPECT_EQ(editor->field()->text(), "7");
    // The step starts from the stored price and not from the typed 7: 0 + 0.01 = 0.01. A step that
    // takes effect replaces the uncommitted text.
    editor->upButton()->click();
    EXPECT_EQ(editor->field()->text(), "0.01");
}

namespace {

// The chart alone, 560 px wide, as the screenshot tool shows it.
struct ChartFixture {
    explicit ChartFixture(std::vector<SavingsMonthTotal> months) {
        // The months go in before the height is asked for, and the picture is taken after the
        // events have run, so that layout and scrolling have settled. Later changes to the chart
        // do not reach `image`.
        chart.setMonths(std::move(months), MarketProfile::resolve("US"));
        chart.resize(560, chart.sizeHint().height());
        chart.show();
        drainEvents();
        image = chart.grab().toImage();
    }
    // Coordinates count pixels of the image, which match the widget's own only at a device pixel
    // ratio of 1.
    QColor at(int x, int y) const { return image.pixelColor(x, y); }
    // Each channel may differ by up to 39, which leaves room for antialiasing: 200 against 239 is
    // near, 200 against 240 is not.
    static bool near(const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 && std::abs(a.blue() - b.blue()) < 40;
    }

    MonthlySavingsChart chart;
    QImage image;
};

std::vector<SavingsMonthTotal> monthsCosting(std::initializer_list<const char*> costs) {
    std::vector<SavingsMonthTotal> list;
    SavingsMonth month(2024, 1);
    for (const char* cost : costs) {
        list.push_back({month, 1, dec(cost)});
        month = month.adding(1);
    }
    return list;
}

}  // namespace

TEST(MonthlySavingsChart, Pixels) {
    {
        // A lone month that cost nothing still gets its marker. Its x is 83 + 29 = 112, built from
        // the same offsets as the sums below.
        ChartFixture one(monthsCosting({"0"}));
        const QColor accent = ui::color(ui::ColorRole::accent, &one.chart);
        EXPECT_TRUE(ChartFixture::near(one.at(112, 175), accent)) << one.at(112, 175).name().toStdString();
    }
    {
        // Twelve months, newest highest: scrolled to the end, its marker sits on the top edge.
        ChartFixture twelve(monthsCosting({"1", "1", "1", "1", "1", "1", "1", "1", "1", "1", "1", "4"}));
        QScrollBar* bar = twelve.chart.scrollArea()->horizontalScrollBar();
        // Without something to scroll, the next check would hold trivially as 0 == 0.
        ASSERT_GT(bar->maximum(), 0);
        EXPECT_EQ(bar->value(), bar->maximum());
        const QColor accent = ui::color(ui::ColorRole::accent, &twelve.chart);
        // Markers are 58 apart from 29 on, so the twelfth is at 29 + 11 × 58 = 667 in the plot; 83
        // brings that into the chart's coordinates, and the scroll value takes off what has moved
        // out on the left.
        const int x = 83 + 667 - bar->value();
        EXPECT_TRUE(ChartFixture::near(twelve.at(x, 4 + 13), accent)) << twelve.at(x, 17).name().toStdString();
    }
    {
        // Two months on one level: the dashed segment has gaps showing what is behind it.
        ChartFixture two(monthsCosting({"2", "2"}));
        const QColor accent = ui::color(ui::ColorRole::accent, &two.chart);
        // Equal costs give a level segment, so one row of pixels follows it from marker to marker.
        const int y = 4 + static_cast<int>(two.chart.layout().points[0].y());
        int accentRun = 0, gaps = 0;
        bool inAccent = false;
        // Reads x from 118 (83 + 29 + 6) to 163, stopping before 83 + 87 - 6 = 164, which leaves 6
        // pixels off at each marker.
        for (int x = 83 + 29 + 6; x < 83 + 87 - 6; ++x) {
            const bool isAccent = ChartFixture::near(two.at(x, y), accent);
            if (isAccent && !inAccent) ++accentRun;
            if (!isAccent && inAccent) ++gaps;
            inAccent = isAccent;
        }
        // Runs are counted where the accent colour starts and gaps where it stops. A solid line
        // would give one run and no gap, failing both checks.
        EXPECT_GE(accentRun, 2);
        EXPECT_GE(gaps, 1);
    }
}

TEST(MonthlySavingsChart, HoveringAMarkerTellsTheMonth) {
    ScopedVariable language("LANGUAGE", "en");
    MonthlySavingsChart chart;
    chart.setMonths({{SavingsMonth(2024, 2), 1234, dec("185.1")}, {SavingsMonth(2024, 3), 0, dec("0")}}, MarketProfile::resolve("US"));
    chart.resize(560, chart.sizeHint().height());
    chart.show();
    drainEvents();
    // The layout's points are in the plot's coordinates, so the event goes to the plot; sending it
    // directly avoids the wait of a real hover.
    const QPoint marker = chart.layout().points[0].toPoint();
    QHelpEvent help(QEvent::ToolTip, marker, chart.plot()->mapToGlobal(marker));
    QApplication::sendEvent(chart.plot(), &help);
    EXPECT_EQ(QToolTip::text(), "February 2024: 1,234 pages, worth $185.10");
    QHelpEvent away(QEvent::ToolTip, QPoint(0, 0), chart.plot()->mapToGlobal(QPoint(0, 0)));
    QApplication::sendEvent(chart.plot(), &away);
    // A Qt event starts out accepted, so this holds only if it was ignored on the way.
    EXPECT_FALSE(away.isAccepted());  // nothing to tell off the markers
}

TEST(SavingsCard, WithoutTheChartEndsAfterThePageTotal) {
    ScopedVariable language("LANGUAGE", "en");
    SavingsState state(MarketProfile::resolve("US"));
    state.setSnapshot(snapshotOf({{0, 2}}));
    // `false` leaves the chart out, and chart() then returns null.
    SavingsCard card(state, false);
    card.show();
    drainEvents();
    EXPECT_EQ(visibleTexts(card).last(), "Replaced 2 printed pages");
    EXPECT_EQ(card.chart(), nullptr);
}
