// The main of the models' tests: coroutines resume on the QCoreApplication's event loop, and the
// application's log of this process goes to a folder of its own, so that a test can count the
// lines it caused while other test processes run. Texts come from this build's catalogs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <QCoreApplication>

#include "PavluneBuildConfig.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string folder = (std::filesystem::temp_directory_path() / "pavlune-menubar-tests-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) return 1;
    ::setenv("TMPDIR", folder.c_str(), 1);
    // The catalogs of this build, not those of an earlier installation.
    ::setenv("PAVLUNE_LOCALE_DIR", pavlune::build::buildLocaleDirectory, 0);
    QCoreApplication app(argc, argv);
    const int status = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
