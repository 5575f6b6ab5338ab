#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <QDate>
#include <QProcess>
#include <QTimeZone>

#include "DecimalText.h"
#include "settings/Decimal.h"
#include "savings/SavingsCalculator.h"
#include "savings/SavingsMonth.h"

using namespace pavlune;

namespace {

using testing_support::dec;

const QTimeZone utc = QTimeZone::utc();

QTimeZone zone(const char* name) {
    QTimeZone z(name);
    if (!z.isValid()) ADD_FAILURE() << "no time zone " << name << " (is tzdata installed?)";
    return z;
}

// Noon UTC of a day, a "now" far from any month boundary.
QDateTime noon(int year, int month, int day) { return QDateTime(QDate(year, month, day), QTime(12, 0), utc); }

std::int64_t secondsAt(int year, int month, int day) { return noon(year, month, day).toSecsSinceEpoch(); }

TEST(SavingsMonth, AddsMonthsAcrossYears) {
    EXPECT_EQ(SavingsMonth(2024, 12).adding(1), SavingsMonth(2025, 1));
    EXPECT_EQ(SavingsMonth(2025, 1).adding(-1), SavingsMonth(2024, 12));
    EXPECT_EQ(SavingsMonth(2024, 3).adding(-27), SavingsMonth(2021, 12));
    EXPECT_EQ(SavingsMonth(2024, 3).adding(0), SavingsMonth(2024, 3));
    EXPECT_LT(SavingsMonth(2024, 12), SavingsMonth(2025, 1));
    EXPECT_LT(SavingsMonth(2025, 1), SavingsMonth(2025, 2));
}

TEST(SavingsMonth, FirstDayIsTheStartOfTheDayInTheZone) {
    EXPECT_EQ(SavingsMonth(2024, 6).firstDay(zone("Asia/Tokyo")).toSecsSinceEpoch(),
              QDateTime(QDate(2024, 5, 31), QTime(15, 0), utc).toSecsSinceEpoch());
    // Asunción moved its clocks from 00:00 to 01:00 on 1 October 2017: the day began at 01:00.
    const QDateTime start = SavingsMonth(2017, 10).firstDay(zone("America/Asuncion"));
    ASSERT_TRUE(start.isValid());
    EXPECT_EQ(start.toSecsSinceEpoch(), QDateTime(QDate(2017, 10, 1), QTime(4, 0), utc).toSecsSinceEpoch());
    EXPECT_EQ(SavingsMonth(2017, 10).firstDay(utc).toSecsSinceEpoch(),
              QDateTime(QDate(2017, 10, 1), QTime(0, 0), utc).toSecsSinceEpoch());
}

TEST(SavingsCalculator, MonthOfADocument) {
    EXPECT_EQ(SavingsCalculator::createdMonth(0, 1718000000000, utc), SavingsMonth(2024, 6));  // id in milliseconds
    EXPECT_EQ(SavingsCalculator::createdMonth(std::nullopt, 1718000000, utc), SavingsMonth(2024, 6));
    EXPECT_EQ(SavingsCalculator::createdMonth(1718000000, 5, utc), SavingsMonth(2024, 6));
    EXPECT_EQ(SavingsCalculator::createdMonth(1718000000000, 5, utc), SavingsMonth(2024, 6));  // time in milliseconds
    EXPECT_EQ(SavingsCalculator::createdMonth(-1, 1718000000, utc), SavingsMonth(2024, 6));
    EXPECT_EQ(SavingsCalculator::createdMonth(0, 5, utc), std::nullopt);
    EXPECT_EQ(SavingsCalculator::createdMonth(946684800, 5, utc), SavingsMonth(2000, 1));
    EXPECT_EQ(SavingsCalculator::createdMonth(946684799, 5, utc), std::nullopt);
    EXPECT_EQ(SavingsCalculator::createdMonth(4102444799, 5, utc), SavingsMonth(2099, 12));
    EXPECT_EQ(SavingsCalculator::createdMonth(4102444800, 5, utc), std::nullopt);
    EXPECT_EQ(SavingsCalculator::createdMonth(0, std::numeric_limits<std::int64_t>::max(), utc), std::nullopt);
    // The zone decides the month: 2024-05-31T15:00Z is June in Tokyo.
    EXPECT_EQ(SavingsCalculator::createdMonth(1717167600, 5, zone("Asia/Tokyo")), SavingsMonth(2024, 6));
    EXPECT_EQ(SavingsCalculator::createdMonth(1717167600, 5, utc), SavingsMonth(2024, 5));
}

TEST(SavingsCalculator, MonthsMatchPythonZoneInfo) {
    // Half the times lie anywhere in 2000 … 2099, half within a day and a half of a month's
    // start, where a zone's offset decides the month.
    std::mt19937_64 random(20240610);
    std::vector<std::int64_t> times;
    std::uniform_int_distribution<std::int64_t> anywhere(946684800, 4102444799);
    std::uniform_int_distribution<int> year(2000, 2098), month(1, 12);
    std::uniform_int_distribution<std::int64_t> near(-129600, 129600);
    for (int i = 0; i < 250; ++i) times.push_back(anywhere(random));
    for (int i = 0; i < 250; ++i) {
        times.push_back(QDateTime(QDate(year(random), month(random), 1), QTime(0, 0), utc).toSecsSinceEpoch() +
                        near(random));
    }

    const std::vector<const char*> zones = {"UTC", "Asia/Tokyo", "America/Los_Angeles"};
    std::ostringstream input;
    for (const char* name : zones) {
        for (std::int64_t t : times) input << name << ' ' << t << '\n';
    }
    QProcess python;
    python.start("python3", {"-c",
                             "import sys, datetime, zoneinfo\n"
                             "for line in sys.stdin:\n"
                             "    name, t = line.split()\n"
                             "    d = datetime.datetime.fromtimestamp(int(t), zoneinfo.ZoneInfo(name))\n"
                             "    print(d.year, d.month)\n"});
    ASSERT_TRUE(python.waitForStarted(30000));
    python.write(QByteArray::fromStdString(input.str()));
    python.closeWriteChannel();
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    std::istringstream output(python.readAllStandardOutput().toStdString());

    for (const char* name : zones) {
        const QTimeZone z = zone(name);
        for (std::int64_t t : times) {
            int expectedYear = 0;
            int expectedMonth = 0;
            ASSERT_TRUE(output >> expectedYear >> expectedMonth);
            EXPECT_EQ(SavingsCalculator::createdMonth(t, 5, z), SavingsMonth(expectedYear, expectedMonth))
                << name << " " << t;
        }
    }
}

TEST(SavingsCalculator, TotalsCountPositivePagesAtTheExactPrice) {
    const SavingsCalculator calculator({{1, 3}, {2, -4}, {3, 0}}, {}, dec("0.15"));
    EXPECT_EQ(calculator.totalPages(), 3);
    EXPECT_EQ(calculator.totalCost().toString(), "0.45");
    EXPECT_EQ(calculator.cost(-2), Decimal());
    // Page sums stop at the largest number instead of wrapping to a negative one.
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const SavingsCalculator huge({{1718000000000, max}, {1718000000001, 5}}, {}, dec("999"));
    EXPECT_EQ(huge.totalPages(), max);
    EXPECT_EQ(huge.monthlyPages(utc).at(SavingsMonth(2024, 6)), max);
    EXPECT_EQ(huge.totalCost().toString(), "9214148664817921031193");
}

TEST(SavingsCalculator, DocumentsWithoutAMonthCountOnlyInTheTotal) {
    const SavingsCalculator calculator({{5, 2}, {1718000000000, 3}, {7, 0}}, {{7, 1718000000}}, dec("1"));
    EXPECT_EQ(calculator.totalPages(), 5);
    const auto sums = calculator.monthlyPages(utc);
    EXPECT_EQ(sums, (std::map<SavingsMonth, std::int64_t>{{SavingsMonth(2024, 6), 3}}));
}

TEST(SavingsCalculator, ChartRunsFromTheFirstMonthToTheCurrentOne) {
    const SavingsCalculator calculator({{1, 2}, {2, 3}, {3, 4}},
                                       {{1, secondsAt(2024, 3, 10)}, {2, secondsAt(2024, 6, 1)}, {3, secondsAt(2024, 6, 30)}},
                                       dec("0.5"));
    const std::vector<SavingsMonthTotal> chart = calculator.chartMonths(noon(2024, 8, 15), utc);
    const std::vector<SavingsMonthTotal> expected = {
        {SavingsMonth(2024, 3), 2, dec("1")}, {SavingsMonth(2024, 4), 0, Decimal()}, {SavingsMonth(2024, 5), 0, Decimal()},
        {SavingsMonth(2024, 6), 7, dec("3.5")}, {SavingsMonth(2024, 7), 0, Decimal()}, {SavingsMonth(2024, 8), 0, Decimal()},
    };
    EXPECT_EQ(chart, expected);

    // Months after the current one are never shown.
    EXPECT_EQ(calculator.chartMonths(noon(2024, 5, 15), utc).size(), 3u);
    const std::vector<SavingsMonthTotal> early = calculator.chartMonths(noon(2023, 11, 15), utc);
    EXPECT_EQ(early, (std::vector<SavingsMonthTotal>{{SavingsMonth(2023, 11), 0, Decimal()}}));
    EXPECT_TRUE(SavingsCalculator({}, {}, dec("1")).chartMonths(noon(2024, 8, 15), utc).empty());
}

TEST(SavingsCalculator, RecentMonthsAreTheSixLatestWithData) {
    const SavingsCalculator calculator({{1, 2}, {2, 3}, {3, 4}, {4, 0}},
                                       {{1, secondsAt(2024, 8, 2)}, {2, secondsAt(2024, 4, 20)},
                                        {3, secondsAt(2024, 2, 1)}, {4, secondsAt(2024, 6, 1)}},
                                       dec("0.1"));
    const std::vector<SavingsMonthTotal> expected = {
        {SavingsMonth(2024, 8), 2, dec("0.2")}, {SavingsMonth(2024, 6), 0, Decimal()}, {SavingsMonth(2024, 4), 3, dec("0.3")}};
    EXPECT_EQ(calculator.recentMonths(noon(2024, 8, 15), utc), expected);
    EXPECT_EQ(calculator.recentMonths(noon(2025, 2, 15), utc), std::vector<SavingsMonthTotal>{});
}

TEST(SavingsCalculator, AxisStepIsOneTwoOrFiveTimesAPowerOfTen) {
    struct Case {
        const char *maximum, *minimumStep, *step;
    };
    for (const Case& c : std::vector<Case>{{"1000", "1", "500"},
                                           {"400", "1", "100"},
                                           {"7", "1", "2"},
                                           {"0.3", "0.01", "0.1"},
                                           {"0.02", "0.01", "0.005"},
                                           {"0", "1", "1"},
                                           {"0", "0.001", "0.01"},
                                           {"-5", "0.5", "0.5"},
                                           {"4", "1", "1"},
                                           {"4.0000001", "1", "2"},
                                           {"3999.99", "1", "1000"},
                                           {"0.0004", "0.01", "0.0001"},
                                           {"123456789012345678901234567890", "1", "50000000000000000000000000000"}}) {
        EXPECT_EQ(SavingsCalculator::axisStep(dec(c.maximum), dec(c.minimumStep)).toString(), c.step) << c.maximum;
    }
}

}  // namespace
