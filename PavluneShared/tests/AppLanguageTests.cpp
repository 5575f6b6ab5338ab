#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>

#include "AppLanguage.h"
#include "PavluneBuildConfig.h"
#include "PavluneConstants.h"

using namespace pavlune;

namespace {

// Clears the locale variables for one test and puts the previous values back afterwards.
class LanguageEnvironment : public ::testing::Test {
protected:
    static constexpr std::array<const char*, 4> names = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

    void SetUp() override {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (const char* value = std::getenv(names[i])) saved_[i] = value;
            ::unsetenv(names[i]);
        }
    }
    void TearDown() override {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (saved_[i]) {
                ::setenv(names[i], saved_[i]->c_str(), 1);
            } else {
                ::unsetenv(names[i]);
            }
        }
    }

private:
    std::array<std::optional<std::string>, 4> saved_;
};

}  // namespace

TEST(AppLanguage, ResolveMapsAnyCodeToOneOfTheSix) {
    const std::pair<const char*, AppLanguage::Value> cases[] = {
        {"zh-Hant", AppLanguage::traditionalChinese},
        {"zh_TW", AppLanguage::traditionalChinese},
        {"zh-Hant-TW", AppLanguage::traditionalChinese},
        {"zh-HK", AppLanguage::traditionalChinese},
        {"zh-MO", AppLanguage::traditionalChinese},
        {"zh-hant", AppLanguage::traditionalChinese},
        {"zh-Hans", AppLanguage::english},
        {"zh-CN", AppLanguage::english},
        {"zh", AppLanguage::english},
        {"ja-JP", AppLanguage::japanese},
        {"JA", AppLanguage::japanese},
        {"de_AT", AppLanguage::german},
        {"fr", AppLanguage::french},
        {"ms-MY", AppLanguage::malay},
        {"--ms", AppLanguage::malay},
        {"pt-BR", AppLanguage::english},
        {"", AppLanguage::english},
        {"-", AppLanguage::english},
        {"jap", AppLanguage::english},
    };
    for (const auto& [code, expected] : cases) {
        EXPECT_EQ(AppLanguage::resolve(code), expected) << '"' << code << '"';
    }
}

TEST(AppLanguage, RawValuesMatchExactly) {
    for (AppLanguage language : AppLanguage::allCases) {
        EXPECT_EQ(AppLanguage::fromRawValue(language.rawValue()), language) << language.rawValue();
    }
    for (const char* raw : {"zh-hant", "JA", "ja-JP", "zh-TW", ""}) {
        EXPECT_FALSE(AppLanguage::fromRawValue(raw).has_value()) << raw;
    }
}

TEST(AppLanguage, PerLanguageValues) {
    struct Row {
        AppLanguage::Value language;
        const char* raw;
        const char* analytics;
        const char* eula;
        const char* privacyPath;
    };
    const Row rows[] = {
        {AppLanguage::japanese, "ja", "ja", "EULA.ja-JP.txt", "/ja/privacy-policy-jp"},
        {AppLanguage::english, "en", "en", "EULA.en-US.txt", "/en/privacy-policy-en"},
        {AppLanguage::german, "de", "de", "EULA.de-DE.txt", "/en/privacy-policy-de"},
        {AppLanguage::french, "fr", "fr", "EULA.fr-FR.txt", "/en/privacy-policy-fr"},
        {AppLanguage::traditionalChinese, "zh-Hant", "zh-TW", "EULA.zh-TW.txt", "/en/privacy-policy-zh-tw"},
        {AppLanguage::malay, "ms", "ms", "EULA.ms-MY.txt", "/en/privacy-policy-ms"},
    };
    ASSERT_EQ(std::size(rows), AppLanguage::allCases.size());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        const AppLanguage language = row.language;
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(AppLanguage::allCases[i], row.language);
        EXPECT_EQ(language.rawValue(), row.raw);
        EXPECT_EQ(language.analyticsCode(), row.analytics);
        EXPECT_EQ(language.eulaFileName(), row.eula);
        EXPECT_EQ(language.privacyPolicyURL(), std::string("https://") + build::websiteHost + row.privacyPath);
        EXPECT_EQ(language.printerDisplayName(), row.language == AppLanguage::japanese
                                                     ? PavluneConstants::printerDisplayNameJapanese
                                                     : PavluneConstants::printerDisplayNameEnglish);
    }
}

TEST_F(LanguageEnvironment, CurrentFollowsTheUsersLanguageList) {
    struct Case {
        const char* language;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        AppLanguage::Value expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, nullptr, AppLanguage::japanese},
        {"fr_CA:de", "de_DE.UTF-8", "de_DE.UTF-8", "de_DE.UTF-8", AppLanguage::french},
        {":de:fr", nullptr, nullptr, "ms_MY", AppLanguage::german},
        {nullptr, "fr_CA.UTF-8", "de_DE", "de_DE", AppLanguage::french},
        {nullptr, nullptr, "zh_TW.Big5", "en_US.UTF-8", AppLanguage::traditionalChinese},
        {nullptr, nullptr, nullptr, "de_DE@euro", AppLanguage::german},
        {nullptr, nullptr, nullptr, "pt_BR.UTF-8", AppLanguage::english},
        // "C", "POSIX" and empty values name no language; the next variable decides.
        {"", "C", "POSIX", "ms_MY.UTF-8", AppLanguage::malay},
        {"C", nullptr, nullptr, "fr_FR.UTF-8", AppLanguage::french},
        {nullptr, "C.UTF-8", nullptr, nullptr, AppLanguage::japanese},
        {"", "POSIX", "", "C", AppLanguage::japanese},
    };
    // One process, changing values: current() must read them anew each time.
    for (const Case& c : cases) {
        const char* values[] = {c.language, c.lcAll, c.lcMessages, c.lang};
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (values[i]) {
                ::setenv(names[i], values[i], 1);
            } else {
                ::unsetenv(names[i]);
            }
        }
        EXPECT_EQ(AppLanguage::current(), c.expected)
            << "LANGUAGE=" << (c.language ? c.language : "(unset)") << " LC_ALL=" << (c.lcAll ? c.lcAll : "(unset)")
            << " LC_MESSAGES=" << (c.lcMessages ? c.lcMessages : "(unset)") << " LANG=" << (c.lang ? c.lang : "(unset)");
    }
}
