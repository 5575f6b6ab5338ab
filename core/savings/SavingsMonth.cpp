#include "savings/SavingsMonth.h"

#include <QDate>

namespace pavlune {

SavingsMonth::SavingsMonth(const QDateTime& date, const QTimeZone& zone) {
    const QDate day = date.toTimeZone(zone).date();
    if (day.isValid()) {
        year = day.year();
        month = day.month();
    }
}

SavingsMonth SavingsMonth::adding(int months) const {
    const std::int64_t total = std::int64_t{year} * 12 + (month - 1) + months;
    // Floor division, so months before year 0 stay in 1 … 12.
    std::int64_t newYear = total / 12;
    std::int64_t newMonth = total % 12;
    if (newMonth < 0) {
        newMonth += 12;
        newYear -= 1;
    }
    return SavingsMonth(static_cast<int>(newYear), static_cast<int>(newMonth + 1));
}

QDateTime SavingsMonth::firstDay(const QTimeZone& zone) const {
    // startOfDay, not midnight: a midnight skipped by a change of clocks has no time of its own.
    const QDateTime start = QDate(year, month, 1).startOfDay(zone);
    return start.isValid() ? start : QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc());
}

}  // namespace pavlune
