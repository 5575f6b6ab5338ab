#pragma once

#include <filesystem>

namespace pavlune {

// The program's resource folder: PAVLUNE_RESOURCE_DIR when set (tests), else the installed
// "share/pavlune" beside an installed program, else the source tree's resources.
std::filesystem::path resourceFolder();

}  // namespace pavlune
