#include "DaemonPaths.h"

#include <cstdlib>

#include "PavluneConstants.h"

namespace pavlune {

DaemonPaths DaemonPaths::standard() {
    return {PavluneConstants::daemonSupportDirectory(), PavluneConstants::daemonConfigURL(),
            PavluneConstants::daemonSpoolDirectory(), PavluneConstants::daemonLogDirectory(), false};
}

DaemonPaths DaemonPaths::underRoot(const std::filesystem::path& root) {
    return {root, root / "printerd.json", root / "Spool", root / "Logs", true};
}

DaemonPaths DaemonPaths::fromEnvironment() {
    if (const char* root = std::getenv("PAVLUNE_PRINTERD_ROOT")) return underRoot(root);
    return standard();
}

}  // namespace pavlune
