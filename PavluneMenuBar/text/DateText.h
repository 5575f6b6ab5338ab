#pragma once

#include <string>
#include <string_view>

#include <QDateTime>
#include <QTimeZone>

#include "AppLanguage.h"
#include "savings/SavingsMonth.h"

namespace pavlune {

// The ICU locale of the language the application's texts are shown in ("zh_Hant" for "zh-Hant").
std::string displayLocaleIdentifier(AppLanguage language);

// `date` written from an ICU skeleton ("yMMMM", "yMdjmm") localised for the application's
// language (AppLanguage::current(), not the system region), in the system time zone.
std::string dateText(const QDateTime& date, std::string_view skeleton);
std::string dateText(const QDateTime& date, std::string_view skeleton, AppLanguage language, const QTimeZone& zone);

// A month for the savings views. Numeric: "2024/03" where the language writes the year first,
// else "03/2024", always with "/". Otherwise the long form ("2024年3月", "March 2024").
std::string savingsMonthText(const SavingsMonth& month, bool numeric);
std::string savingsMonthText(const SavingsMonth& month, bool numeric, AppLanguage language, const QTimeZone& zone);

}  // namespace pavlune
