/*
 * Tells an installed program by where its resolved path lies: in a folder named bin with
 * share/pavlune beside it; a path that cannot be resolved counts as not installed.
 */
#include "InstalledRun.h"

#include <system_error>

namespace pavlune::InstalledRun {

bool isInstalledProgram(const std::filesystem::path& program) {
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(program, error);
    if (error) return false;
    const std::filesystem::path bin = real.parent_path();
    if (bin.filename() != "bin") return false;
    return std::filesystem::is_directory(bin.parent_path() / "share" / "pavlune", error);
}

bool isInstalled() { return isInstalledProgram("/proc/self/exe"); }

}  // namespace pavlune::InstalledRun
