// File names of saved documents and the localised date and count texts of the downloader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "ScopedVariable.h"
#include "text/DateTimeText.h"
#include "text/DocumentFileNames.h"

using pavlune::countText;
using pavlune::dateTimeText;
using pavlune::DocumentFileNames;

namespace {

std::string repeat(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

class TempFolder {
public:
    TempFolder() {
        std::string name = (std::filesystem::temp_directory_path() / "file-names-XXXXXX").string();
        path_ = ::mkdtemp(name.data());
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace

TEST(SafeFileName, ReplacesWhatCannotStandInAFileName) {
    const ScopedVariable language("LANGUAGE", "ja");
    struct Case {
        std::string title;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a/b:c", "a_b_c"},
        {"back\\slash", "back_slash"},
        {"  Report  ", "Report"},
        {"", "パヴルンドキュメント"},
        {" \t\r\n ", "パヴルンドキュメント"},
        {"line\r\nbreak", "line_break"},  // one character, one "_"
        {"a\nb\u2028c", "a_b_c"},
        {std::string("nul\0here", 8), "nul_here"},
        {"bell\x07 del\x7F", "bell_ del_"},
        {"c1\u0085\u0090", "c1__"},
        {".x", "_x"},
        {"..", "_."},
        {"a.b.", "a.b."},
        {"e\u0301t\u00e9", "e\u0301t\u00e9"},  // combining marks stay with their letter
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DocumentFileNames::safeFileName(c.title), c.expected) << c.title;
    }
}

// A prepended character forms one cluster with the character after it; what follows it is
// cleaned all the same.
TEST(SafeFileName, CleansWhatFollowsAPrependedCharacter) {
    const std::vector<std::string> prepended = {
        "\u0600", "\u0601", "\u0602", "\u0603", "\u0604", "\u0605", "\u06DD",
        "\u070F", "\u0890", "\u0891", "\u08E2", "\U000110BD",
    };
    for (const std::string& p : prepended) {
        EXPECT_EQ(DocumentFileNames::safeFileName(p + "/x"), p + "_x") << p;
        EXPECT_EQ(DocumentFileNames::safeFileName("a" + p + ":" + p + "\\b"), "a" + p + "_" + p + "_b") << p;
    }
}

TEST(SafeFileName, LongTitlesAreCutAtACharacterBoundary) {
    const std::string kanji = DocumentFileNames::safeFileName(repeat("長", 300));
    EXPECT_LE(kanji.size() + std::string(" (2).pdf").size(), DocumentFileNames::maxFileNameBytes);
    EXPECT_EQ(kanji, repeat("長", DocumentFileNames::maxBaseBytes / 3));

    // A flag is two scalars of four bytes; it is kept whole or left out.
    const std::string flags = DocumentFileNames::safeFileName("a" + repeat("\U0001F1EF\U0001F1F5", 40));
    EXPECT_EQ(flags, "a" + repeat("\U0001F1EF\U0001F1F5", static_cast<int>((DocumentFileNames::maxBaseBytes - 1) / 8)));

    // With a counter the name still leaves room for the export's hidden ".part" file (43 more
    // bytes) within NAME_MAX.
    TempFolder folder;
    std::set<std::string> used;
    for (int i = 0; i < 12; ++i) {
        const auto path = DocumentFileNames::uniquePDFURL(folder.path(), repeat("x", 1000), used);
        EXPECT_LE(path.filename().string().size(), DocumentFileNames::maxFileNameBytes);
        std::ofstream(folder.path() / ("." + path.filename().string() + ".part" + repeat("r", 37))) << "fits";
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 12);
}

TEST(UniquePDFURL, SkipsUsedNamesAndWhatIsInTheFolder) {
    TempFolder folder;
    {
        std::set<std::string> used;
        std::vector<std::string> names;
        for (const char* title : {"Report", "report", "Report"}) {
            names.push_back(DocumentFileNames::uniquePDFURL(folder.path(), title, used).filename().string());
        }
        EXPECT_EQ(names, (std::vector<std::string>{"Report.pdf", "report (2).pdf", "Report (3).pdf"}));
        EXPECT_EQ(used, (std::set<std::string>{"report.pdf", "report (2).pdf", "report (3).pdf"}));
    }
    // An existing file and a dangling link are both taken.
    std::ofstream(folder.path() / "Report.pdf") << "OLD";
    std::filesystem::create_symlink(folder.path() / "nowhere", folder.path() / "Report (2).pdf");
    std::set<std::string> used;
    EXPECT_EQ(DocumentFileNames::uniquePDFURL(folder.path(), "Report", used), folder.path() / "Report (3).pdf");
    EXPECT_EQ(DocumentFileNames::uniquePDFURL(folder.path(), "a/b", used), folder.path() / "a_b.pdf");
}

TEST(DateTimeText, ShortDateAndTimeInTheUILanguage) {
    const ScopedVariable zone("TZ", "UTC");
    ::tzset();
    struct Case {
        const char* language;
        std::string expected;
    };
    // ICU's own patterns (Debian 12's ICU 72); zh-Hant's day period "B" is written out.
    const std::vector<Case> cases = {
        {"ja", "1970/01/01 0:00"},
        {"en", "1/1/70, 12:00\u202fAM"},
        {"zh-Hant", "1970/1/1 凌晨12:00"},
    };
    for (const Case& c : cases) {
        const ScopedVariable language("LANGUAGE", c.language);
        EXPECT_EQ(dateTimeText(1), c.expected) << c.language;
    }
    const ScopedVariable language("LANGUAGE", "ja");
    for (std::int64_t t : {std::int64_t{0}, std::int64_t{-5}, std::numeric_limits<std::int64_t>::max(),
                           std::numeric_limits<std::int64_t>::min()}) {
        EXPECT_EQ(dateTimeText(t), "—") << t;
    }
}

TEST(CountText, GroupsInTheUsersLocale) {
    struct Case {
        const char* locale;
        std::int64_t count;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"en_US.UTF-8", 1234, "1,234"},
        {"fr_FR.UTF-8", 1234, "1\u202f234"},
        {"de_DE.UTF-8", 1234567, "1.234.567"},
        {"C", 1234, "1,234"},
        {"en_US.UTF-8", 0, "0"},
    };
    for (const Case& c : cases) {
        const ScopedVariable all("LC_ALL", c.locale);
        EXPECT_EQ(countText(c.count), c.expected) << c.locale;
    }
}
