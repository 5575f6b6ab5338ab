#include "ui/panel/ResourceFolder.h"

#include <cstdlib>
#include <system_error>

#include "InstalledRun.h"

namespace pavlune {

std::filesystem::path resourceFolder() {
    if (const char* dir = ::secure_getenv("PAVLUNE_RESOURCE_DIR"); dir != nullptr && *dir != '\0') return dir;
    std::error_code error;
    const std::filesystem::path program = std::filesystem::canonical("/proc/self/exe", error);
    if (!error && InstalledRun::isInstalledProgram(program)) return program.parent_path().parent_path() / "share" / "pavlune";
    return PAVLUNE_SOURCE_RESOURCE_DIR;
}

}  // namespace pavlune
