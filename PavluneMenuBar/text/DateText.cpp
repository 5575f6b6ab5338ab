/*
 * Turns dates and savings months into localised text with ICU. The short overloads fill in the
 * current app language and system time zone and call the full ones. There a skeleton becomes the
 * locale's pattern, which formats the date, or for a numeric month just decides whether year or
 * month comes first.
 */
#include "text/DateText.h"

#include <cstdio>
#include <memory>

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace pavlune {

namespace {

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The localised pattern for a skeleton; empty when ICU has none.
icu::UnicodeString bestPattern(std::string_view skeleton, const icu::Locale& locale) {
    // ICU calls read this status as well as write it and do nothing on an earlier failure, so it
    // has to start at zero.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status) || !generator) return {};
    icu::UnicodeString pattern = generator->getBestPattern(
        icu::UnicodeString::fromUTF8(icu::StringPiece(skeleton.data(), static_cast<int32_t>(skeleton.size()))), status);
    return U_FAILURE(status) ? icu::UnicodeString() : pattern;
}

}  // namespace

// Turns a hyphenated tag into ICU's underscore form: "pt-BR" would become "pt_BR".
std::string displayLocaleIdentifier(AppLanguage language) {
    std::string id(language.rawValue());
    for (char& c : id) {
        if (c == '-') c = '_';
    }
    return id;
}

std::string dateText(const QDateTime& date, std::string_view skeleton) {
    return dateText(date, skeleton, AppLanguage::current(), QTimeZone::systemTimeZone());
}

std::string dateText(const QDateTime& date, std::string_view skeleton, AppLanguage language, const QTimeZone& zone) {
    const icu::Locale locale(displayLocaleIdentifier(language).c_str());
    icu::UnicodeString pattern = bestPattern(skeleton, locale);
    // Without a localised pattern the skeleton itself serves as the pattern, so some text still
    // comes out.
    if (pattern.isEmpty()) pattern = icu::UnicodeString::fromUTF8(icu::StringPiece(skeleton.data(), static_cast<int32_t>(skeleton.size())));
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat formatter(pattern, locale, status);
    if (U_FAILURE(status)) return {};
    const QByteArray zoneID = zone.isValid() ? zone.id() : QByteArray("UTC");
    // The formatter takes ownership of the zone, so it is not deleted here.
    formatter.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneID.constData())));
    icu::UnicodeString out;
    // Both sides count milliseconds from the 1970 epoch in UTC, so no conversion is needed.
    formatter.format(static_cast<UDate>(date.toMSecsSinceEpoch()), out);
    return utf8(out);
}

std::string savingsMonthText(const SavingsMonth& month, bool numeric) {
    return savingsMonthText(month, numeric, AppLanguage::current(), QTimeZone::systemTimeZone());
}

std::string savingsMonthText(const SavingsMonth& month, bool numeric, AppLanguage language, const QTimeZone& zone) {
    // The first day is taken and formatted in the same zone; with two different zones its midnight
    // could fall in the previous month.
    if (!numeric) return dateText(month.firstDay(zone), "yMMMM", language, zone);
    const icu::Locale locale(displayLocaleIdentifier(language).c_str());
    std::string pattern = utf8(bestPattern("yMM", locale));
    if (pattern.empty()) pattern = "MM/y";
    char year[16];
    char number[8];
    std::snprintf(year, sizeof year, "%04d", month.year);
    std::snprintf(number, sizeof number, "%02d", month.month);
    const std::size_t firstM = pattern.find('M');
    std::size_t firstY = pattern.find('y');
    // A pattern without a year counts as having it at the end, which puts the month first.
    if (firstY == std::string::npos) firstY = pattern.size();
    const bool yearFirst = firstM != std::string::npos && firstY < firstM;
    // The separator is a slash whatever the pattern uses: "y/MM" gives "2024/03" and "MM/y" gives
    // "03/2024".
    return yearFirst ? std::string(year) + "/" + number : std::string(number) + "/" + year;
}

}  // namespace pavlune
