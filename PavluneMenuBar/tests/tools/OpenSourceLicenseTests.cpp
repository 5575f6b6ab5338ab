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
        // A notice, not the packaging's record of it.
        for (const char* header : {"Format:", "Upstream-Name:", "Files-Excluded:", "debianized"})
            EXPECT_EQ(text.find(header), std::string::npos) << header;
        EXPECT_NE(text.find("Copyright"), std::string::npos);
    }
}

// A machine-readable copyright file becomes its holders and its licences' texts, then the full
// texts appended after its fields; the headers, the file patterns and comments go; a licence
// named twice is shown once.
TEST(OpenSourceLicense, NoticeShowsHoldersAndLicenceTextsOfACopyrightFile) {
    const std::string file = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
                             "Upstream-Name: thing\n"
                             "Files-Excluded: tests/data\n"
                             " docs/rfc.txt\n"
                             "\n"
                             "# Removed non-free files\n"
                             "Files: *\n"
                             "Copyright: 2016 A Person\n"
                             "           2017 B Company Ltd.\n"
                             "License: MIT\n"
                             "\n"
                             "Files: src/x.c\n"
                             "Copyright: (C) 2018 C\r\n"
                             "License: BSD-3\n"
                             " Redistribution is allowed.\n"
                             "\n"
                             "\n"
                             "License: MIT\n"
                             " Permission is granted.\n"
                             " .\n"
                             "   Indented line.\n"
                             "\n"
                             "License: MIT\n"
                             " A second copy.\n"
                             "\n"
                             "\n"
                             "                  FULL LICENCE\n"
                             "   Version 2: a line with a colon\n";
    EXPECT_EQ(OpenSourceLicense::notice(file), "Copyright 2016 A Person\n"
                                               "Copyright 2017 B Company Ltd.\n"
                                               "(C) 2018 C\n"
                                               "\n"
                                               "BSD-3\n"
                                               "\n"
                                               "Redistribution is allowed.\n"
                                               "\n"
                                               "MIT\n"
                                               "\n"
                                               "Permission is granted.\n"
                                               "\n"
                                               "  Indented line.\n"
                                               "\n"
                                               "                  FULL LICENCE\n"
                                               "   Version 2: a line with a colon");
    // Any other text, as it is.
    EXPECT_EQ(OpenSourceLicense::notice("\n Upstream Authors:\n  Someone\n\nLicense: text\n"),
              "Upstream Authors:\n  Someone\n\nLicense: text");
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
