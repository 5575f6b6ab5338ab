#include "savings/SavingsCalculator.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pavlune {

namespace {

constexpr std::int64_t millisecondsThreshold = 100'000'000'000;
constexpr std::int64_t firstAcceptedTime = 946'684'800;    // 2000-01-01T00:00:00Z
constexpr std::int64_t firstRejectedTime = 4'102'444'800;  // 2100-01-01T00:00:00Z

// a + b for counts that are not negative, stopping at the largest 64-bit number.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::int64_t>::max() : sum;
}

}  // namespace

SavingsCalculator::SavingsCalculator(std::map<std::int64_t, std::int64_t> pageCountsValue,
                                     std::map<std::int64_t, std::int64_t> createdTimesValue, Decimal unitPriceValue)
    : pageCounts(std::move(pageCountsValue)), createdTimes(std::move(createdTimesValue)), unitPrice(unitPriceValue) {}

SavingsCalculator::SavingsCalculator(const SavingsSnapshot& snapshot, Decimal unitPriceValue)
    : SavingsCalculator(snapshot.pageCounts, snapshot.createdTimes, unitPriceValue) {}

std::int64_t SavingsCalculator::totalPages() const {
    std::int64_t total = 0;
    for (const auto& [id, count] : pageCounts) {
        if (count > 0) total = saturatingAdd(total, count);
    }
    return total;
}

Decimal SavingsCalculator::cost(std::int64_t pages) const { return Decimal(std::max<std::int64_t>(pages, 0)) * unitPrice; }

Decimal SavingsCalculator::totalCost() const { return cost(totalPages()); }

std::optional<SavingsMonth> SavingsCalculator::createdMonth(std::optional<std::int64_t> createdTime,
                                                            std::int64_t documentID, const QTimeZone& zone) {
    std::int64_t seconds = createdTime && *createdTime > 0 ? *createdTime : documentID;
    if (seconds > millisecondsThreshold) seconds /= 1000;
    if (seconds < firstAcceptedTime || seconds >= firstRejectedTime) return std::nullopt;
    return SavingsMonth(QDateTime::fromSecsSinceEpoch(seconds, zone), zone);
}

std::map<SavingsMonth, std::int64_t> SavingsCalculator::monthlyPages(const QTimeZone& zone) const {
    std::map<SavingsMonth, std::int64_t> sums;
    for (const auto& [id, count] : pageCounts) {
        const auto created = createdTimes.find(id);
        const std::optional<SavingsMonth> month =
            createdMonth(created == createdTimes.end() ? std::nullopt : std::optional(created->second), id, zone);
        if (!month) continue;
        std::int64_t& sum = sums[*month];
        sum = saturatingAdd(sum, std::max<std::int64_t>(count, 0));
    }
    return sums;
}

SavingsMonthTotal SavingsCalculator::total(const SavingsMonth& month,
                                           const std::map<SavingsMonth, std::int64_t>& sums) const {
    const auto it = sums.find(month);
    const std::int64_t pages = it == sums.end() ? 0 : it->second;
    return SavingsMonthTotal{month, pages, cost(pages)};
}

std::vector<SavingsMonthTotal> SavingsCalculator::chartMonths(const QDateTime& now, const QTimeZone& zone) const {
    const std::map<SavingsMonth, std::int64_t> sums = monthlyPages(zone);
    if (sums.empty()) return {};
    const SavingsMonth current(now, zone);
    // The map is ordered: its first month is the earliest.
    const SavingsMonth first = std::min(sums.begin()->first, current);
    std::vector<SavingsMonthTotal> totals;
    for (SavingsMonth month = first; month <= current; month = month.adding(1)) totals.push_back(total(month, sums));
    return totals;
}

std::vector<SavingsMonthTotal> SavingsCalculator::recentMonths(const QDateTime& now, const QTimeZone& zone) const {
    const std::map<SavingsMonth, std::int64_t> sums = monthlyPages(zone);
    const SavingsMonth current(now, zone);
    std::vector<SavingsMonthTotal> totals;
    for (int back = 0; back < 6; ++back) {
        const SavingsMonth month = current.adding(-back);
        if (sums.contains(month)) totals.push_back(total(month, sums));
    }
    return totals;
}

Decimal SavingsCalculator::axisStep(const Decimal& maximum, const Decimal& minimumStep) {
    if (maximum > Decimal()) {
        const Decimal quarter = maximum.quarter();
        // Only the power of ten comes from floating point; the significand is chosen by exact
        // comparison, so 0.005 stays 5 × 10^-3. A power misjudged by one at an exact power of
        // ten gives the same step (10 × 10^(k-1) or 1 × 10^k).
        const int k = static_cast<int>(std::floor(std::log10(quarter.toDouble())));
        for (const int significand : {1, 2, 5}) {
            if (quarter <= Decimal(significand, k)) return Decimal(significand, k);
        }
        return Decimal(10, k);
    }
    return std::max(Decimal(1, -2), minimumStep);
}

}  // namespace pavlune

