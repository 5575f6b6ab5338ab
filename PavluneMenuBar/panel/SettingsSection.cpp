#include "panel/SettingsSection.h"

#include "Localization.h"

namespace pavlune {

namespace {

struct SectionRow {
    std::string_view rawValue;
    std::string_view titleKey;
    std::string_view symbol;
    AnalyticsScreen screen;
};

constexpr SectionRow rows[] = {
    {"home", "ホーム", "house", AnalyticsScreen::panelHome},
    {"savings", "紙節約の実績", "leaf", AnalyticsScreen::panelSavings},
    {"account", "アカウント", "person.crop.circle", AnalyticsScreen::panelAccount},
    {"links", "リンク", "link", AnalyticsScreen::panelLinks},
    {"guide", "ガイド", "questionmark.circle", AnalyticsScreen::panelGuide},
    {"info", "情報", "info.circle", AnalyticsScreen::panelInfo},
};

const SectionRow& row(SettingsSection section) { return rows[static_cast<SettingsSection::Value>(section)]; }

}  // namespace

std::optional<SettingsSection> SettingsSection::fromRawValue(std::string_view raw) {
    for (const Value value : allCases) {
        if (row(value).rawValue == raw) return SettingsSection(value);
    }
    return std::nullopt;
}

std::string_view SettingsSection::rawValue() const { return row(*this).rawValue; }
std::string SettingsSection::title() const { return L(row(*this).titleKey); }
std::string_view SettingsSection::symbol() const { return row(*this).symbol; }
AnalyticsScreen SettingsSection::analyticsScreen() const { return row(*this).screen; }

AnalyticsScreen SettingsSection::analyticsScreen(std::optional<SettingsSection> section) {
    return section ? section->analyticsScreen() : AnalyticsScreen::panelHome;
}

}  // namespace pavlune
