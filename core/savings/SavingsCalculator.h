#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include <QDateTime>
#include <QTimeZone>

#include "settings/Decimal.h"
#include "savings/SavingsMonth.h"
#include "savings/SavingsSnapshot.h"

namespace pavlune {

// The savings figures of the settings window: total pages, their cost at a per-page price and
// the cost per calendar month. Costs are exact decimal products and nothing is rounded here;
// page sums stop at the largest 64-bit number instead of wrapping. Months are Gregorian months
// in the given time zone (the application passes the system's).
struct SavingsCalculator {
    std::map<std::int64_t, std::int64_t> pageCounts;    // document identifier to page count
    std::map<std::int64_t, std::int64_t> createdTimes;  // document identifier to seconds since 1970
    Decimal unitPrice;

    SavingsCalculator(std::map<std::int64_t, std::int64_t> pageCountsValue,
                      std::map<std::int64_t, std::int64_t> createdTimesValue, Decimal unitPriceValue);
    SavingsCalculator(const SavingsSnapshot& snapshot, Decimal unitPriceValue);

    // The sum of the positive page counts.
    std::int64_t totalPages() const;
    // pages (0 when negative) × unitPrice; throws DecimalOverflow past 38 digits.
    Decimal cost(std::int64_t pages) const;
    Decimal totalCost() const;

    // The month a document belongs to: its creation time when above 0, else its identifier
    // (this application's identifiers are creation times in milliseconds); a value above
    // 100,000,000,000 counts as milliseconds. Only times in 2000 … 2099 (UTC) have a month.
    static std::optional<SavingsMonth> createdMonth(std::optional<std::int64_t> createdTime, std::int64_t documentID,
                                                    const QTimeZone& zone);
    // Pages per month of the documents that have one; a month with only empty documents is
    // present with 0.
    std::map<SavingsMonth, std::int64_t> monthlyPages(const QTimeZone& zone) const;
    // Every month from the earliest with data (not after the current month) to the current
    // month, oldest first, months without documents as 0; empty when there is no data.
    std::vector<SavingsMonthTotal> chartMonths(const QDateTime& now, const QTimeZone& zone) const;
    // Of the current month and the five before it, those with data, newest first.
    std::vector<SavingsMonthTotal> recentMonths(const QDateTime& now, const QTimeZone& zone) const;

    // The step of the chart's cost axis, which draws four steps: a quarter of `maximum` rounded
    // up to 1, 2 or 5 times a power of ten. For a maximum of 0 or less, the larger of 0.01 and
    // `minimumStep`.
    static Decimal axisStep(const Decimal& maximum, const Decimal& minimumStep);

private:
    SavingsMonthTotal total(const SavingsMonth& month, const std::map<SavingsMonth, std::int64_t>& sums) const;
};

}  // namespace pavlune
