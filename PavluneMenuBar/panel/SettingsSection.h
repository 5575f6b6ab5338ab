#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "analytics/AnalyticsEvent.h"

namespace pavlune {

// The control panel's sections, in sidebar order. A section is its raw value.
class SettingsSection {
public:
    enum Value { home, savings, account, links, guide, info };

    constexpr SettingsSection(Value v) : value_(v) {}  // NOLINT: implicit, like an enum
    constexpr operator Value() const { return value_; }

    static constexpr std::array<Value, 6> allCases = {home, savings, account, links, guide, info};

    // Only the exact raw values: no other letter case, no blanks around them.
    static std::optional<SettingsSection> fromRawValue(std::string_view raw);

    std::string_view rawValue() const;
    // The looked-up title.
    std::string title() const;
    // The symbol shown beside the title in the sidebar.
    std::string_view symbol() const;
    AnalyticsScreen analyticsScreen() const;
    // The screen logged for a panel with no section selected.
    static AnalyticsScreen analyticsScreen(std::optional<SettingsSection> section);

private:
    Value value_;
};

}  // namespace pavlune
