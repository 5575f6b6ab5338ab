// The control panel's widget-free pieces: sections, dates, the savings chart's layout and the
// unit-price editor.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "ScopedVariable.h"
#include "panel/SavingsChartLayout.h"
#include "panel/SavingsSource.h"
#include "panel/SettingsSection.h"
#include "panel/UnitPriceEditorModel.h"
#include "settings/AppPreferences.h"
#include "settings/UserDefaults.h"
#include "text/DateText.h"

using namespace pavlune;

namespace {

Decimal dec(const char* text) { return *Decimal::parse(text); }

std::vector<SavingsMonthTotal> months(std::initializer_list<const char*> costs) {
    std::vector<SavingsMonthTotal> list;
    SavingsMonth month(2024, 1);
    for (const char* cost : costs) {
        list.push_back({month, 1, dec(cost)});
        month = month.adding(1);
    }
    return list;
}

}  // namespace

TEST(SettingsSectionTest, OnlyExactRawValuesMakeASection) {
    for (const SettingsSection::Value value : SettingsSection::allCases) {
        const SettingsSection section(value);
        EXPECT_EQ(SettingsSection::fromRawValue(section.rawValue()), section);
    }
    for (const char* raw : {"Home", "SAVINGS", " home", "home ", "", "homes", "hom"}) {
        EXPECT_FALSE(SettingsSection::fromRawValue(raw)) << raw;
    }
    EXPECT_EQ(SettingsSection::analyticsScreen(std::nullopt), AnalyticsScreen::panelHome);
    EXPECT_EQ(SettingsSection(SettingsSection::info).analyticsScreen(), AnalyticsScreen::panelInfo);
    EXPECT_EQ(SettingsSection(SettingsSection::account).symbol(), "person.crop.circle");
}

TEST(DateTextTest, FollowsTheApplicationLanguageNotTheRegion) {
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    {
        ScopedVariable tz("TZ", "UTC"), language("LANGUAGE", "de"), all("LC_ALL", nullptr);
        EXPECT_EQ(dateText(date, "yMdjmm"), "14.11.2023, 22:13");
    }
    {
        ScopedVariable tz("TZ", "UTC"), language("LANGUAGE", "de"), all("LC_ALL", "ja_JP.UTF-8");
        EXPECT_EQ(dateText(date, "yMdjmm"), "14.11.2023, 22:13");
    }
    const QTimeZone utc("UTC");
    EXPECT_EQ(dateText(date, "yMdjmm", AppLanguage::japanese, utc), "2023/11/14 22:13");
    // The zone decides the day: the same instant is already the 15th in Tokyo.
    EXPECT_EQ(dateText(date, "yMd", AppLanguage::japanese, QTimeZone("Asia/Tokyo")), "2023/11/15");
}

TEST(DateTextTest, NumericMonthPutsTheYearWhereTheLanguageDoes) {
    const QTimeZone utc("UTC");
    const struct {
        AppLanguage language;
        const char* numeric;
    } cases[] = {
        {AppLanguage::japanese, "2024/03"}, {AppLanguage::traditionalChinese, "2024/03"},
        {AppLanguage::english, "03/2024"},  {AppLanguage::german, "03/2024"},
        {AppLanguage::french, "03/2024"},   {AppLanguage::malay, "03/2024"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(savingsMonthText(SavingsMonth(2024, 3), true, c.language, utc), c.numeric) << c.language.rawValue();
    }
    EXPECT_EQ(savingsMonthText(SavingsMonth(2024, 3), false, AppLanguage::english, utc), "March 2024");
    EXPECT_EQ(savingsMonthText(SavingsMonth(2024, 3), false, AppLanguage::japanese, utc), "2024年3月");
    // The first day in a zone east of UTC must not fall back into February.
    EXPECT_EQ(savingsMonthText(SavingsMonth(2024, 3), false, AppLanguage::english, QTimeZone("Asia/Tokyo")), "March 2024");
}

TEST(SavingsChartLayoutTest, Geometry) {
    const MarketProfile& us = MarketProfile::resolve("US");
    {
        const SavingsChartLayout one(months({"0"}), us);
        ASSERT_EQ(one.points.size(), 1u);
        EXPECT_DOUBLE_EQ(one.points[0].x(), 29);
        EXPECT_DOUBLE_EQ(one.points[0].y(), 171);  // all zero: on the bottom grid line
        EXPECT_TRUE(one.solidLine.empty());
        EXPECT_FALSE(one.dashedSegment);
        EXPECT_EQ(one.axisStep, dec("0.01"));
        EXPECT_EQ(one.gridY, (std::vector<double>{171, 131.5, 92, 52.5, 13}));
        EXPECT_EQ(one.axisLabelY, (std::vector<double>{171, 131.5, 92, 52.5, 13}));
    }
    {
        const SavingsChartLayout two(months({"1", "2"}), us);
        EXPECT_TRUE(two.solidLine.empty());
        ASSERT_TRUE(two.dashedSegment);
        EXPECT_EQ(two.dashedSegment->p1(), two.points[0]);
        EXPECT_EQ(two.dashedSegment->p2(), two.points[1]);
    }
    {
        const SavingsChartLayout three(months({"1", "2", "3"}), us);
        EXPECT_EQ(three.solidLine, (std::vector<QPointF>{three.points[0], three.points[1]}));
        EXPECT_EQ(three.dashedSegment->p1(), three.points[1]);
    }
    {
        const SavingsChartLayout max123(months({"123", "0"}), us);
        EXPECT_EQ(max123.axisStep, dec("50"));
        EXPECT_EQ(max123.axisLabels, (std::vector<std::string>{"$0.00", "$50.00", "$100.00", "$150.00", "$200.00"}));
        EXPECT_NEAR(max123.points[0].y(), 73.83, 1e-9);
        EXPECT_DOUBLE_EQ(max123.points[1].y(), 171);
    }
    const SavingsChartLayout twelve(months({"1", "1", "1", "1", "1", "1", "1", "1", "1", "1", "1", "9"}), us);
    EXPECT_DOUBLE_EQ(twelve.plotWidth, 712);
    EXPECT_DOUBLE_EQ(twelve.points.back().x(), 667);
    EXPECT_GE(twelve.points.back().y(), 13);  // the highest month stays inside the plot
    EXPECT_EQ(twelve.monthLabelCentre(11), QPointF(667, 186));
}

TEST(SavingsChartLayoutTest, ZeroMonthsUseTheMarketsMinimumStep) {
    const SavingsChartLayout jp(months({"0", "0"}), MarketProfile::resolve("JP"));
    EXPECT_EQ(jp.axisStep, dec("1"));
    EXPECT_DOUBLE_EQ(jp.points[1].y(), 171);
}

TEST(SavingsChartLayoutTest, AxisLabelsStayDistinctWhenTheStepIsFinerThanTheCurrency) {
    const MarketProfile& jp = MarketProfile::resolve("JP");
    const SavingsChartLayout onePage(months({"1"}), jp);
    EXPECT_EQ(onePage.axisStep, dec("0.5"));
    EXPECT_EQ(onePage.axisLabels, (std::vector<std::string>{"¥0", "¥0.5", "¥1", "¥1.5", "¥2"}));
    // Steps the currency can write keep its format, grouping included.
    const SavingsChartLayout big(months({"4000"}), jp);
    EXPECT_EQ(big.axisLabels.back(), "¥4,000");
    EXPECT_EQ(SavingsChartLayout::axisLabel(dec("0.015"), MarketProfile::resolve("US")), "$0.015");
}

TEST(SavingsChartLayoutTest, HoverFindsTheMarkerUnderThePointer) {
    const SavingsChartLayout layout(months({"1", "2", "3"}), MarketProfile::resolve("US"));
    EXPECT_EQ(layout.monthAt(layout.points[1]), 1u);
    EXPECT_EQ(layout.monthAt(layout.points[2] + QPointF(8.9, -8.9)), 2u);
    EXPECT_FALSE(layout.monthAt(layout.points[2] + QPointF(9.5, 0)));
    EXPECT_FALSE(layout.monthAt(QPointF(0, 0)));
}

namespace {

class UnitPriceEditorTest : public ::testing::Test {
protected:
    void use(const char* region) {
        state = std::make_unique<SavingsState>(MarketProfile::resolve(region));
        state->setPreferences(&preferences);
        editor = std::make_unique<UnitPriceEditorModel>(*state);
    }
    std::string stored() const { return defaults.stringValue("savingsUnitPrice").value_or(""); }

    QTemporaryDir folder;
    UserDefaults defaults{std::filesystem::path(folder.path().toStdString()) / "Pavlune.conf"};
    AppPreferences preferences{defaults};
    std::unique_ptr<SavingsState> state;
    std::unique_ptr<UnitPriceEditorModel> editor;
};

}  // namespace

TEST_F(UnitPriceEditorTest, ReturnSetsAValidPriceAndShowsThePriceInForce) {
    const struct {
        const char* region;
        const char* typed;
        const char* price;  // in force afterwards
        const char* shown;
    } cases[] = {
        {"US", " 0.5 ", "0.5", "0.50"},
        {"JP", "12.5", "13", "13"},
        {"US", "10", "0.15", "0.15"},  // above the maximum
        {"US", "abc", "0.15", "0.15"},
        {"US", "-1", "0.15", "0.15"},
        {"US", "", "0.15", "0.15"},
        {"CH", "1,5", "1.5", "1.50"},
    };
    for (const auto& c : cases) {
        use(c.region);
        editor->setText(c.typed);
        EXPECT_EQ(state->unitPrice(), MarketProfile::resolve(c.region).defaultPrintCostPerPage) << "typing commits nothing";
        editor->commit();
        EXPECT_EQ(state->unitPrice(), dec(c.price)) << c.region << " '" << c.typed << "'";
        EXPECT_EQ(editor->text().toStdString(), c.shown) << c.region << " '" << c.typed << "'";
    }
    use("US");
    editor->setText(" 0.5 ");
    editor->commit();
    EXPECT_EQ(stored(), "0.5");
}

TEST_F(UnitPriceEditorTest, StepperKeepsTypedTextUnlessThePriceChanges) {
    use("US");
    state->setUnitPrice(dec("9.99"));
    EXPECT_EQ(editor->text(), "9.99");
    editor->setText("3");
    editor->stepUp();  // clamped at the maximum: no change
    EXPECT_EQ(state->unitPrice(), dec("9.99"));
    EXPECT_EQ(editor->text(), "3");

    state->setUnitPrice(dec("0"));
    editor->setText("4");
    editor->stepDown();
    EXPECT_EQ(state->unitPrice(), dec("0"));
    EXPECT_EQ(editor->text(), "4");

    editor->stepUp();  // a real change replaces the typed text
    EXPECT_EQ(state->unitPrice(), dec("0.01"));
    EXPECT_EQ(editor->text(), "0.01");

    // An equal assignment from elsewhere is no change either.
    editor->setText("5");
    state->setUnitPrice(dec("0.01"));
    EXPECT_EQ(editor->text(), "5");
    state->setUnitPrice(dec("2"));
    EXPECT_EQ(editor->text(), "2.00");
}

TEST_F(UnitPriceEditorTest, UnitIsTheTrimmedCurrencyPrefix) {
    ScopedVariable language("LANGUAGE", "ja");
    use("JP");
    EXPECT_EQ(editor->unitText().toStdString(), "¥／ページ");
    use("CH");
    EXPECT_EQ(editor->unitText().toStdString(), "CHF／ページ");
}
