#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pavlune {

// One entry of the service's document list.
struct DocumentSummary {
    std::string id;  // decimal whole number exactly as the service wrote it, spaces and tabs trimmed
    std::optional<std::int64_t> version;
    std::optional<std::string> title;  // as given, not trimmed
    std::int64_t createdTime = 0;      // seconds since 1970 UTC
    std::int64_t updatedTime = 0;
    std::int64_t lastViewedTime = 0;
    std::optional<std::int64_t> pageCount;

    bool operator==(const DocumentSummary&) const = default;

    // The title without white space at either end, or "ドキュメント %@" with the id when nothing
    // is left.
    std::string displayTitle() const;
    // `id` as a decimal whole number; the smallest 64-bit value when it is not one.
    std::int64_t numericID() const;
};

}  // namespace pavlune
