#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>

#include "Localization.h"
#include "app/EulaDocument.h"

using namespace pavlune;

namespace {

void write(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary);
    out << bytes;
}

}  // namespace

TEST(EulaDocument, ParsesTitleAndBody) {
    struct Case {
        const char* name;
        std::string text;
        EulaDocument expected;
    };
    const std::vector<Case> cases = {
        {"mark and CR LF", "\xEF\xBB\xBFTerms\r\n\r\nFirst\r\nSecond\r\n", {"Terms", "First\nSecond"}},
        {"one line", "  Only title \t\n", {"Only title", ""}},
        {"leading blank lines", "\n\n  \nTitle\n\n\nBody", {"Title", "Body"}},
        {"lone CR kept", "Title\rstill title\nBody\rsame line", {"Title\rstill title", "Body\rsame line"}},
        {"blank file", " \r\n\t\n", {"EULA", ""}},
        {"mark inside", "Ti\xEF\xBB\xBFtle\nBo\xEF\xBB\xBF" "dy", {"Title", "Body"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EulaDocument::parse(c.text), c.expected);
    }
}

TEST(EulaDocument, FallsBackToEnglish) {
    struct Case {
        const char* name;
        std::optional<std::string> german;  // none: no file
        bool english;
        std::optional<std::string> expectedTitle;
    };
    const std::vector<Case> cases = {
        {"own language", std::string("Deutsch\nText"), true, "Deutsch"},
        {"missing file", std::nullopt, true, "English"},
        {"invalid UTF-8", std::string("Deut\xC3sch\nText"), true, "English"},
        {"nothing readable", std::nullopt, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const std::filesystem::path folder = dir.path().toStdString();
        if (c.german) write(folder / "EULA.de-DE.txt", *c.german);
        if (c.english) write(folder / "EULA.en-US.txt", "English\nBody");
        const auto document = EulaDocument::load(AppLanguage::german, folder);
        EXPECT_EQ(document ? std::optional<std::string>(document->title) : std::nullopt, c.expectedTitle);
    }
}

// Each text names the product as the interface does in its language, its title (the reading
// window's title) too; the program's internal name never shows.
TEST(EulaDocument, EveryShippedLanguageHasItsText) {
    for (const AppLanguage language : AppLanguage::allCases) {
        SCOPED_TRACE(std::string(language.eulaFileName()));
        EXPECT_TRUE(std::filesystem::exists(EulaDocument::folder() / std::string(language.eulaFileName())));
        const auto document = EulaDocument::load(language);
        ASSERT_TRUE(document);
        EXPECT_FALSE(document->body.empty());
        EXPECT_NE(document->title.find(Localization::lookup("パヴルン", language)), std::string::npos) << document->title;
        EXPECT_EQ((document->title + document->body).find("Pavlune"), std::string::npos);
    }
}
