/*
 * Maps a language code, or the user's environment, to one of the app's languages, and looks up
 * that language's texts and paths in a constant table. current() reads the environment variables
 * and passes what it finds to resolve(), which normalises the code and matches it against the
 * table. A code that matches no language becomes English, while an environment that names none
 * gives Japanese.
 */
#include "AppLanguage.h"

#include <cstdlib>
#include <iterator>

#include "PavluneBuildConfig.h"
#include "PavluneConstants.h"

namespace pavlune {

namespace {

struct LanguageRow {
    std::string_view rawValue;
    std::string_view analyticsCode;
    std::string_view eulaFileName;
    std::string_view privacyPolicyPath;
    std::string_view localeName;
};

// Indexed by AppLanguage::Value.
constexpr LanguageRow rows[] = {
    {"ja", "ja", "EULA.ja-JP.txt", "/ja/privacy-policy-jp", "ja"},
    {"en", "en", "EULA.en-US.txt", "/en/privacy-policy-en", "en"},
    {"de", "de", "EULA.de-DE.txt", "/en/privacy-policy-de", "de"},
    {"fr", "fr", "EULA.fr-FR.txt", "/en/privacy-policy-fr", "fr"},
    {"zh-Hant", "zh-TW", "EULA.zh-TW.txt", "/en/privacy-policy-zh-tw", "zh_TW"},
    {"ms", "ms", "EULA.ms-MY.txt", "/en/privacy-policy-ms", "ms"},
};
// Checks the number of rows only; their order must be kept in step with the enum by hand.
static_assert(std::size(rows) == AppLanguage::allCases.size());

const LanguageRow& row(AppLanguage language) { return rows[static_cast<AppLanguage::Value>(language)]; }

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A locale variable's language part: "fr_CA.UTF-8" and "de_DE@euro" lose codeset and modifier.
// "C", "POSIX" and the empty text name no language.
std::string_view languagePart(std::string_view value) {
    // Without a codeset or modifier the search gives npos, and substr keeps the whole value.
    value = value.substr(0, value.find_first_of(".@"));
    if (value == "C" || value == "POSIX") return {};
    return value;
}

// The first entry of the user's language list, or empty when none is set.
std::string_view preferredLanguage() {
    if (const char* list = std::getenv("LANGUAGE")) {
        std::string_view entries(list);
        // The first non-empty entry of the colon-separated list.
        while (!entries.empty() && entries.front() == ':') entries.remove_prefix(1);
        // Only this one entry is tried: if it is "C", as in "C:de", the rest of the list is passed
        // over and the locale variables decide.
        if (auto language = languagePart(entries.substr(0, entries.find(':'))); !language.empty()) return language;
    }
    // Tried in the order in which the C library ranks them. One that names no language is skipped,
    // so LC_ALL=C with LANG=fr_FR.UTF-8 gives "fr_FR".
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = std::getenv(name)) {
            if (auto language = languagePart(value); !language.empty()) return language;
        }
    }
    return {};
}

}  // namespace

std::optional<AppLanguage> AppLanguage::fromRawValue(std::string_view raw) {
    for (Value value : allCases) {
        // The match is exact, including case.
        if (row(value).rawValue == raw) return AppLanguage(value);
    }
    return std::nullopt;
}

AppLanguage AppLanguage::resolve(std::string_view code) {
    std::string text(code);
    for (char& c : text) {
        if (c == '_') c = '-';
        // Lowered by hand for ASCII only, so the result does not depend on the C locale.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // Decided before the table lookup, because the lowered text can never equal "zh-Hant". "zh_TW"
    // becomes "zh-tw" and is traditional; "zh_CN" matches none of the tests and gets English.
    if (text.starts_with("zh")) {
        const bool traditional = text.find("hant") != std::string::npos || endsWith(text, "-tw") ||
                                 endsWith(text, "-hk") || endsWith(text, "-mo");
        return traditional ? traditionalChinese : english;
    }
    std::string_view first = text;
    // Keeps the first part between hyphens: "fr-ca" gives "fr". Text that is empty or all hyphens
    // stays as it is and matches no row.
    const auto start = first.find_first_not_of('-');
    if (start != std::string_view::npos) {
        first.remove_prefix(start);
        first = first.substr(0, first.find('-'));
    }
    return fromRawValue(first).value_or(english);
}

AppLanguage AppLanguage::current() {
    const std::string_view preferred = preferredLanguage();
    return resolve(preferred.empty() ? std::string_view("ja") : preferred);
}

std::string_view AppLanguage::rawValue() const { return row(*this).rawValue; }

std::string_view AppLanguage::analyticsCode() const { return row(*this).analyticsCode; }

std::string_view AppLanguage::printerDisplayName() const {
    // Japanese has a name of its own; the other languages share the English one.
    return value_ == japanese ? PavluneConstants::printerDisplayNameJapanese
                              : PavluneConstants::printerDisplayNameEnglish;
}

std::string_view AppLanguage::eulaFileName() const { return row(*this).eulaFileName; }

std::string_view AppLanguage::localeName() const { return row(*this).localeName; }

std::string AppLanguage::privacyPolicyURL() const {
    // Each path in the table starts with a slash, so none is added after the host.
    return "https://" + std::string(build::websiteHost) + std::string(row(*this).privacyPolicyPath);
}

}  // namespace pavlune
