// The main of the tests that draw: text and widgets need a QApplication (offscreen). As in the
// models' tests, the log goes to a folder of this process and texts come from this build.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <QApplication>

#include "PavluneBuildConfig.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string folder = (std::filesystem::temp_directory_path() / "pavlune-menubar-gui-tests-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) return 1;
    ::setenv("TMPDIR", folder.c_str(), 1);
    ::setenv("PAVLUNE_LOCALE_DIR", pavlune::build::buildLocaleDirectory, 0);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int status = 1;
    {
        QApplication app(argc, argv);
        status = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
