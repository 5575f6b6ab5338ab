#include "DaemonFolders.h"

#include <cstdlib>

#include "PavluneConstants.h"

namespace pavlune {

DaemonFolders DaemonFolders::standard() {
    return {.configFile = PavluneConstants::daemonConfigURL(),
            .spoolDirectory = PavluneConstants::daemonSpoolDirectory(),
            .logDirectory = PavluneConstants::daemonLogDirectory(),
            .linkSocket = std::filesystem::path(PavluneConstants::daemonSocketPath)};
}

DaemonFolders DaemonFolders::underRoot(const std::filesystem::path& root) {
    return {.configFile = root / "printerd.json",
            .spoolDirectory = root / "Spool",
            .logDirectory = root / "Logs",
            .linkSocket = std::nullopt};
}

DaemonFolders DaemonFolders::fromEnvironment() {
    if (const char* root = std::getenv("PAVLUNE_PRINTERD_ROOT")) return underRoot(root);
    return standard();
}

}  // namespace pavlune
