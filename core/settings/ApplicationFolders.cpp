/*
 * Composes per-user folder paths from one environment variable each, falling back to a folder
 * below the home directory; it only builds the path and does not create the folder.
 */
#include "settings/ApplicationFolders.h"

#include <cstdlib>

#include "LogSanitizer.h"

namespace pavlune::ApplicationFolders {

namespace {

std::filesystem::path base(const char* variable, const std::filesystem::path& fallbackUnderHome) {
    // An empty value fails the slash test because its first character is the terminator, so unset,
    // empty and relative values all take the home fallback.
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
        return std::filesystem::path(value) / "Pavlune";
    }
    return std::filesystem::path(LogSanitizer::homeDirectory()) / fallbackUnderHome / "Pavlune";
}

}  // namespace

std::filesystem::path config() { return base("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path data() { return base("XDG_DATA_HOME", std::filesystem::path(".local") / "share"); }

std::filesystem::path cache() { return base("XDG_CACHE_HOME", ".cache"); }

std::filesystem::path state() { return base("XDG_STATE_HOME", std::filesystem::path(".local") / "state"); }

}  // namespace pavlune::ApplicationFolders
