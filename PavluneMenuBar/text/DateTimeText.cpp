#include "text/DateTimeText.h"

#include <cstdlib>
#include <memory>
#include <string_view>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include "AppLanguage.h"
#include "Localization.h"

namespace pavlune {

namespace {

// ICU's calendars end about 5.8 million years either side of 1970; keep well inside.
constexpr std::int64_t latestSeconds = 183'882'168'921'600LL / 1000 * 990;

icu::Locale uiLocale() {
    // "zh-Hant" and the others are BCP 47 tags.
    const std::string tag(AppLanguage::current().rawValue());
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(tag, status);
    return U_FAILURE(status) ? icu::Locale::getEnglish() : locale;
}

// The POSIX locale name of numbers, as ICU spells it: "fr_FR.UTF-8@euro" -> "fr_FR".
icu::Locale userNumberLocale() {
    for (const char* name : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') continue;
        std::string_view id(value);
        id = id.substr(0, id.find_first_of(".@"));
        if (id.empty() || id == "C" || id == "POSIX") return icu::Locale::getUS();
        return icu::Locale(std::string(id).c_str());
    }
    return icu::Locale::getUS();
}

}  // namespace

std::string dateTimeText(std::int64_t seconds) {
    if (seconds <= 0 || seconds > latestSeconds) return L("—");
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kShort, icu::DateFormat::kShort, uiLocale()));
    if (!format) return L("—");
    icu::UnicodeString text;
    UErrorCode status = U_ZERO_ERROR;
    format->format(static_cast<UDate>(seconds) * 1000.0, text, nullptr, status);
    if (U_FAILURE(status) || text.isEmpty()) return L("—");
    std::string result;
    return text.toUTF8String(result);
}

std::string countText(std::int64_t count) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(userNumberLocale(), status));
    if (U_FAILURE(status) || !format) return std::to_string(count);
    icu::UnicodeString text;
    format->format(static_cast<int64_t>(count), text);
    std::string result;
    return text.toUTF8String(result);
}

}  // namespace pavlune
