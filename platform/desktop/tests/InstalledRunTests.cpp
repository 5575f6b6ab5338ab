/*
 * Checks how InstalledRun tells an installed program from one run elsewhere: by a folder
 * share/pavlune beside the bin folder that holds the program. Each case builds a small tree under
 * a fresh root and returns the program's path, which is then put to the test.
 */
#include <gtest/gtest.h>

#include <functional>

#include "InstalledRun.h"
#include "TestFiles.h"
#include "TestFolder.h"

using namespace pavlune;

TEST(InstalledRun, OnlyAProgramInBinBesideSharePavluneCounts) {
    struct Case {
        const char* name;
        std::function<std::filesystem::path(const std::filesystem::path&)> make;  // returns the program
        bool installed;
    };
    // The file is empty and not made executable, so the answer can rest only on where it lies.
    const auto program = [](const std::filesystem::path& bin) {
        std::filesystem::create_directories(bin);
        writeTextFile(bin / "pavlune-menubar", "");
        return bin / "pavlune-menubar";
    };
    const std::vector<Case> cases = {
        {"staged installation", [&](const auto& root) {
             // The prefix is free: stage/usr/bin is matched with stage/usr/share/pavlune, not with
             // the system's own /usr/share.
             std::filesystem::create_directories(root / "stage/usr/share/pavlune");
             return program(root / "stage/usr/bin");
         }, true},
        {"build tree", [&](const auto& root) { return program(root / "build/PavluneMenuBar"); }, false},
        {"bin without the data", [&](const auto& root) { return program(root / "usr/bin"); }, false},
        {"data is a file", [&](const auto& root) {
             std::filesystem::create_directories(root / "usr/share");
             writeTextFile(root / "usr/share/pavlune", "");
             return program(root / "usr/bin");
         }, false},
        {"a link to an installed program", [&](const auto& root) {
             std::filesystem::create_directories(root / "usr/share/pavlune");
             const auto real = program(root / "usr/bin");
             std::filesystem::create_directories(root / "elsewhere");
             // The link's own folder has no share/pavlune near it, so the answer is true only if
             // the link is followed to usr/bin first.
             std::filesystem::create_symlink(real, root / "elsewhere/pavlune-menubar");
             return root / "elsewhere/pavlune-menubar";
         }, true},
        {"missing", [](const auto& root) { return root / "bin/none"; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each case, so that share/pavlune made for one cannot make the next look
        // installed.
        TestFolder root;
        EXPECT_EQ(InstalledRun::isInstalledProgram(c.make(root.path())), c.installed);
    }
    EXPECT_FALSE(InstalledRun::isInstalled());  // this test program runs from the build tree
}
