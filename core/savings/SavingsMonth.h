#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>

#include <QDateTime>
#include <QTimeZone>

#include "settings/Decimal.h"

namespace pavlune {

// One month of the Gregorian calendar; ordered by year, then month.
struct SavingsMonth {
    int year = 1970;
    int month = 1;  // 1 to 12

    SavingsMonth() = default;
    SavingsMonth(int yearValue, int monthValue) : year(yearValue), month(monthValue) {}
    // The month of `date` in `zone`; January 1970 for an invalid date.
    SavingsMonth(const QDateTime& date, const QTimeZone& zone);

    // The month that many months later (earlier when negative).
    SavingsMonth adding(int months) const;
    // The start of the month's first day in `zone`: midnight, or the first moment of the day
    // when a change of clocks skips midnight. The start of 1970 (UTC) when no such date exists.
    QDateTime firstDay(const QTimeZone& zone) const;

    friend bool operator==(const SavingsMonth&, const SavingsMonth&) = default;
    friend auto operator<=>(const SavingsMonth&, const SavingsMonth&) = default;
};

// The pages of the documents created in one month and what they would have cost.
struct SavingsMonthTotal {
    SavingsMonth month;
    std::int64_t pages = 0;
    Decimal cost;

    friend bool operator==(const SavingsMonthTotal&, const SavingsMonthTotal&) = default;
};

}  // namespace pavlune

template <>
struct std::hash<pavlune::SavingsMonth> {
    std::size_t operator()(const pavlune::SavingsMonth& m) const noexcept {
        return std::hash<std::int64_t>{}(std::int64_t{m.year} * 12 + m.month);
    }
};
