#include <gtest/gtest.h>

#include "DaemonPaths.h"
#include "ScopedVariable.h"

using namespace pavlune;

namespace {

TEST(DaemonPaths, DevelopmentRootMovesEveryPlaceElseTheInstalledOnes) {
    const auto underVariable = [](const char* value) {
        const ScopedVariable root("PAVLUNE_PRINTERD_ROOT", value);
        return DaemonPaths::fromEnvironment();
    };
    const DaemonPaths development = underVariable("/srv/dev-root");
    const DaemonPaths relative = underVariable("dev-root");
    const DaemonPaths installed = underVariable(nullptr);

    EXPECT_TRUE(development.isDevelopmentRoot);
    EXPECT_EQ(development.supportDirectory, "/srv/dev-root");
    EXPECT_EQ(development.configFile, "/srv/dev-root/printerd.json");
    EXPECT_EQ(development.spoolDirectory, "/srv/dev-root/Spool");
    EXPECT_EQ(development.logDirectory, "/srv/dev-root/Logs");
    // The root is taken as given; a program that needs it absolute makes it so.
    EXPECT_EQ(relative.configFile, "dev-root/printerd.json");

    EXPECT_FALSE(installed.isDevelopmentRoot);
    EXPECT_EQ(installed.supportDirectory, "/var/lib/pavlune");
    EXPECT_EQ(installed.configFile, "/var/lib/pavlune/printerd.json");
    EXPECT_EQ(installed.spoolDirectory, "/var/lib/pavlune/Spool");
    EXPECT_EQ(installed.logDirectory, "/var/log/pavlune");
}

}  // namespace
