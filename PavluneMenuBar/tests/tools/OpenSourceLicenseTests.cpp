#include <gtest/gtest.h>

#include <QProcess>

#include <fstream>
#include <set>

#include "Localization.h"
#include "ScopedVariable.h"
#include "TestFolder.h"
#include "tools/OpenSourceLicense.h"

using namespace pavlune;

TEST(OpenSourceLicense, EveryEntryHasItsTextInTheSourceTree) {
    std::set<std::string> fileNames;
    const std::string notFound = L("ライセンスの本文が見つかりません。アプリを再インストールしてください。");
    for (const OpenSourceLicense& license : OpenSourceLicense::all()) {
        SCOPED_TRACE(license.fileName);
        EXPECT_TRUE(fileNames.insert(license.id()).second) << "listed twice";
        EXPECT_NE(license.title.find(" \u2014 "), std::string::npos);
        const std::string text = license.text();
        EXPECT_NE(text, notFound);
        EXPECT_GT(text.size(), 200u);
    }
}

TEST(OpenSourceLicense, TextIsTrimmedAndAMissingFileShowsTheNotFoundText) {
    TestFolder folder;
    ScopedVariable legal("PAVLUNE_LEGAL_DIR", folder.path().c_str());
    const std::string notFound = L("ライセンスの本文が見つかりません。アプリを再インストールしてください。");
    std::filesystem::create_directories(folder.path() / "folder.txt");
    const struct {
        const char* fileName;
        const char* contents;  // none: no file
        std::string expected;
    } cases[] = {
        {"edges.txt", "\n\n  \t Copyright 2026\n\n  line two  \r\n\n\n", "Copyright 2026\n\n  line two"},
        {"plain.txt", "MIT", "MIT"},
        {"blank.txt", " \n\n", ""},
        {"missing.txt", nullptr, notFound},
        {"folder.txt", nullptr, notFound},
        {"../plain.txt", nullptr, notFound},
    };
    for (const auto& c : cases) {
        if (c.contents != nullptr) std::ofstream(folder.path() / c.fileName, std::ios::binary) << c.contents;
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileName);
        EXPECT_EQ((OpenSourceLicense{"x", c.fileName}.text()), c.expected);
    }
}
