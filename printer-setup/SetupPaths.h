#pragma once

#include <filesystem>

namespace pavlune {

// Where the daemon's configuration, spool and log live. A development root moves them the way the
// daemon moves its own, so a development daemon reads what the tool prepared.
struct SetupPaths {
    std::filesystem::path supportDirectory;
    std::filesystem::path configFile;
    std::filesystem::path spoolDirectory;
    std::filesystem::path logDirectory;
    bool isDevelopmentRoot = false;

    // The installed places: /var/lib/pavlune (printerd.json, Spool) and /var/log/pavlune.
    static SetupPaths standard();
    // root/printerd.json, root/Spool and root/Logs, as the daemon lays out its development root.
    static SetupPaths underRoot(const std::filesystem::path& root);
    // underRoot of PAVLUNE_PRINTERD_ROOT when the variable is set (whatever its value), else standard.
    static SetupPaths fromEnvironment();
};

}  // namespace pavlune
