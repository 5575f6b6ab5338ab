#include "SetupPaths.h"

#include <cstdlib>

#include "PavluneConstants.h"

namespace pavlune {

SetupPaths SetupPaths::standard() {
    return {PavluneConstants::daemonSupportDirectory(), PavluneConstants::daemonConfigURL(),
            PavluneConstants::daemonSpoolDirectory(), PavluneConstants::daemonLogDirectory(), false};
}

SetupPaths SetupPaths::underRoot(const std::filesystem::path& root) {
    // Folders are opened component by component from "/", so the root has to be absolute.
    const std::filesystem::path base = std::filesystem::absolute(root).lexically_normal();
    return {base, base / "printerd.json", base / "Spool", base / "Logs", true};
}

SetupPaths SetupPaths::fromEnvironment() {
    if (const char* root = std::getenv("PAVLUNE_PRINTERD_ROOT")) return underRoot(root);
    return standard();
}

}  // namespace pavlune
