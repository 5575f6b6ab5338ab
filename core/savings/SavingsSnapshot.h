#pragma once

#include <cstdint>
#include <map>

namespace pavlune {

// The page counts and creation times the savings display works on, by document identifier.
// A document may have a page count without a creation time.
struct SavingsSnapshot {
    std::map<std::int64_t, std::int64_t> pageCounts;
    std::map<std::int64_t, std::int64_t> createdTimes;  // seconds since 1970 UTC

    bool operator==(const SavingsSnapshot&) const = default;
};

}  // namespace pavlune
