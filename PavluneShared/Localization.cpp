/*
 * Turns a key into text in a given or the current language and fills in arguments. A lookup picks
 * the language's catalog, loading it on first use, and falls back to the key itself; the overloads
 * of L with arguments then pass the found pattern through format. Loaded catalogs stay for the
 * life of the process, so changing PAVLUNE_LOCALE_DIR later does not affect a language already
 * loaded.
 */
#include "Localization.h"

#include <array>
#include <cstdlib>
#include <mutex>

#include "MessageCatalog.h"
#include "PavluneBuildConfig.h"

namespace pavlune {

namespace {

const MessageCatalog& catalog(AppLanguage language) {
    struct Slot {
        std::once_flag loaded;
        MessageCatalog catalog;
    };
    // Indexed by the enum's value, so the values must stay below the number of entries in
    // allCases.
    static std::array<Slot, AppLanguage::allCases.size()> slots;
    Slot& slot = slots[static_cast<AppLanguage::Value>(language)];
    // Threads that arrive during the first load wait for it. If the load throws, the flag stays
    // unset and the next lookup tries again.
    std::call_once(slot.loaded, [&] { slot.catalog = MessageCatalog::load(Localization::catalogFile(language)); });
    return slot.catalog;
}

}  // namespace

std::string L(std::string_view key) { return Localization::lookup(key, AppLanguage::current()); }

std::string L(std::string_view key, std::initializer_list<std::string_view> arguments) {
    return Localization::format(L(key), std::vector<std::string_view>(arguments));
}

std::string L(std::string_view key, std::int64_t count, std::initializer_list<std::string_view> arguments) {
    // The count only chooses the form; to show the number, the caller must also pass it as an
    // argument.
    return Localization::format(Localization::lookup(key, count, AppLanguage::current()),
                                std::vector<std::string_view>(arguments));
}

namespace Localization {

std::filesystem::path catalogFile(AppLanguage language) {
    const std::string fileName = std::string(language.rawValue()) + ".mo";
    // Not honoured in programs running with raised privileges.
    if (const char* directory = ::secure_getenv("PAVLUNE_LOCALE_DIR"); directory != nullptr && *directory != '\0') {
        // Returned without testing that the file exists, so there is no fallback to the installed
        // folder.
        return std::filesystem::path(directory) / fileName;
    }
    std::filesystem::path installed = std::filesystem::path(build::localeDirectory) / fileName;
    // With an error code, a folder that cannot be examined leads to the build tree's path instead
    // of an exception.
    std::error_code error;
    if (std::filesystem::is_regular_file(installed, error)) return installed;
    return std::filesystem::path(build::buildLocaleDirectory) / fileName;
}

std::string lookup(std::string_view key, AppLanguage language) {
    return std::string(catalog(language).find(key).value_or(key));
}

std::string lookup(std::string_view key, std::int64_t count, AppLanguage language) {
    const MessageCatalog& entries = catalog(language);
    if (const auto form = entries.findPlural(key, pluralForm(language, count))) return std::string(*form);
    return std::string(entries.find(key).value_or(key));
}

std::size_t pluralForm(AppLanguage language, std::int64_t count) {
    switch (language) {
    case AppLanguage::english:
    case AppLanguage::german: return count == 1 ? 0 : 1;
    // French takes the first form for 0 as well as 1, where English and German take the second for
    // 0.
    case AppLanguage::french: return count > 1 ? 1 : 0;
    case AppLanguage::japanese:
    case AppLanguage::traditionalChinese:
    case AppLanguage::malay: break;
    }
    // These languages have one form, whatever the count.
    return 0;
}

std::string format(std::string_view pattern, const std::vector<std::string_view>& arguments) {
    std::string result;
    result.reserve(pattern.size());
    std::size_t nextArgument = 0;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        if (c != '%' || i + 1 == pattern.size()) {
            result += c;
            ++i;
            continue;
        }
        if (pattern[i + 1] == '%') {
            result += '%';
            i += 2;
            continue;
        }
        if (pattern[i + 1] == '@') {
            // A placeholder without an argument adds nothing but is still consumed.
            if (nextArgument < arguments.size()) result += arguments[nextArgument];
            ++nextArgument;
            i += 2;
            continue;
        }
        // "%n$@": the n-th argument, counted from 1.
        std::size_t j = i + 1;
        std::size_t position = 0;
        bool tooLarge = false;
        while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9') {
            if (!tooLarge) {
                position = position * 10 + static_cast<std::size_t>(pattern[j] - '0');
                // With 2 arguments, "%12$@" reaches 12, which is too large; further digits are
                // skipped and the placeholder is left out.
                tooLarge = position > arguments.size();  // also keeps the number from overflowing
            }
            ++j;
        }
        if (j > i + 1 && j + 1 < pattern.size() && pattern[j] == '$' && pattern[j + 1] == '@') {
            // Position 0 is left out too. Numbered placeholders do not advance nextArgument.
            if (!tooLarge && position >= 1) result += arguments[position - 1];
            i = j + 2;
            continue;
        }
        // Not a placeholder of ours: the percent sign stays as written.
        result += '%';
        // Steps past the percent sign alone, so the rest is copied as plain text and "%5d" comes
        // out unchanged.
        ++i;
    }
    return result;
}

}  // namespace Localization

}  // namespace pavlune
