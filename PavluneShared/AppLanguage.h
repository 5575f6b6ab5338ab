#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pavlune {

// The six UI languages.
class AppLanguage {
public:
    enum Value { japanese, english, german, french, traditionalChinese, malay };

    constexpr AppLanguage(Value v) : value_(v) {}  // NOLINT: implicit, like an enum
    constexpr operator Value() const { return value_; }

    static constexpr std::array<Value, 6> allCases = {japanese, english, german, french, traditionalChinese, malay};

    // Exact, case-sensitive match of a raw value.
    static std::optional<AppLanguage> fromRawValue(std::string_view raw);
    // Any language code or locale identifier to one of the six; never fails.
    static AppLanguage resolve(std::string_view code);
    // The language of the running program: the first entry of the user's language list
    // (LANGUAGE, then LC_ALL, LC_MESSAGES, LANG), else Japanese. Read anew on every call.
    static AppLanguage current();

    std::string_view rawValue() const;
    std::string_view analyticsCode() const;
    std::string_view printerDisplayName() const;
    std::string_view eulaFileName() const;
    // The POSIX locale name, as desktop entries and Qt's catalogs name the language.
    std::string_view localeName() const;
    std::string privacyPolicyURL() const;

private:
    Value value_;
};

}  // namespace pavlune

// Languages hash by their raw value, as they compare by it.
template <>
struct std::hash<pavlune::AppLanguage> {
    std::size_t operator()(pavlune::AppLanguage language) const noexcept {
        return std::hash<std::string_view>{}(language.rawValue());
    }
};
