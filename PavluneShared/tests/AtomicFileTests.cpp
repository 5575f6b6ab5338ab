#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "AtomicFile.h"
#include "Error.h"
#include "TestFiles.h"
#include "TestFolder.h"

using namespace pavlune;
namespace fs = std::filesystem;

TEST(AtomicFile, WritesWithItsModeAndReplacesTheOldFile) {
    TestFolder folder;
    const fs::path file = folder.path() / "a.json";
    const mode_t oldMask = ::umask(0);
    writeFileAtomically(file, "first", 0600);
    writeFileAtomically(file, "second", 0600);
    ::umask(oldMask);
    EXPECT_EQ(readTextFile(file), "second");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Nothing but the file is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, FailureKeepsTheOldFileAndLeavesNoTemporary) {
    TestFolder folder;
    const fs::path file = folder.path() / "a.json";
    writeFileAtomically(file, "old");
    // A folder in the target's place makes the rename fail.
    const fs::path blocked = folder.path() / "dir";
    fs::create_directory(blocked);
    fs::create_directory(blocked / "x");
    EXPECT_THROW(writeFileAtomically(blocked, "new"), SystemError);
    EXPECT_EQ(readTextFile(file), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2);
    EXPECT_THROW(writeFileAtomically(folder.path() / "missing" / "f", "x"), SystemError);
}

// What a process ending at once with _exit removes first: the files listed at that moment, not
// the ones already put in place, and nothing a finished atomic write left listed.
TEST(TemporaryFiles, RemoveAllTakesTheListedFilesOnly) {
    TestFolder folder;
    const fs::path half = folder.path() / ".export.pdf.part";
    const fs::path placed = folder.path() / "placed.pdf";
    writeTextFile(half, "half a PDF");
    writeTextFile(placed, "whole");
    TemporaryFiles::Listing writing(half);
    TemporaryFiles::Listing renamed(placed);
    renamed.release();
    writeFileAtomically(folder.path() / "done.json", "{}");
    EXPECT_THROW(writeFileAtomically(folder.path() / "missing" / "x.json", "{}"), SystemError);
    EXPECT_EQ(TemporaryFiles::listed(), std::vector<fs::path>{half});

    TemporaryFiles::removeAll();
    EXPECT_FALSE(fs::exists(half));
    EXPECT_EQ(readTextFile(placed), "whole");
    EXPECT_EQ(readTextFile(folder.path() / "done.json"), "{}");
    EXPECT_TRUE(TemporaryFiles::listed().empty());
}
