/*
 * Ties each sort mode to its two external names through one table, indexed directly by the enum
 * value, so the rows must stay in the enum's order.
 */
#include "documents/DocumentSortMode.h"

#include <iterator>

namespace pavlune {

namespace {

struct ModeRow {
    std::string_view rawValue;
    std::string_view analyticsValue;
};

// Indexed by DocumentSortMode::Value.
constexpr ModeRow rows[] = {
    {"newest", "createdTime-desc"},
    {"recentlyViewed", "lastViewedTime-desc"},
    {"name", "title-asc"},
};
// Catches a mode added without its row; it compares counts only, so a wrong row order still
// compiles.
static_assert(std::size(rows) == DocumentSortMode::allCases.size());

const ModeRow& row(DocumentSortMode mode) { return rows[static_cast<DocumentSortMode::Value>(mode)]; }

}  // namespace

std::optional<DocumentSortMode> DocumentSortMode::fromRawValue(std::string_view raw) {
    for (Value value : allCases) {
        if (row(value).rawValue == raw) return DocumentSortMode(value);
    }
    return std::nullopt;
}

std::string_view DocumentSortMode::rawValue() const { return row(*this).rawValue; }

std::string_view DocumentSortMode::analyticsValue() const { return row(*this).analyticsValue; }

}  // namespace pavlune
