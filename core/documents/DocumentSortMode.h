#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace pavlune {

// The orders of the document list a user can choose.
class DocumentSortMode {
public:
    enum Value { newest, recentlyViewed, name };

    constexpr DocumentSortMode(Value v) : value_(v) {}  // NOLINT: implicit, like an enum
    constexpr operator Value() const { return value_; }

    static constexpr std::array<Value, 3> allCases = {newest, recentlyViewed, name};

    // Exact, case-sensitive match of a raw value.
    static std::optional<DocumentSortMode> fromRawValue(std::string_view raw);

    std::string_view rawValue() const;
    // The value analytics events report for the mode.
    std::string_view analyticsValue() const;

private:
    Value value_;
};

}  // namespace pavlune
