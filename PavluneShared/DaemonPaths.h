#pragma once

#include <filesystem>

namespace pavlune {

// Where the daemon's configuration, spool and log live: the installed places, or a development
// root named by PAVLUNE_PRINTERD_ROOT. The daemon and the setup tool read the same variable, so a
// development daemon reads what the tool prepared.
struct DaemonPaths {
    std::filesystem::path supportDirectory;  // holds the configuration and the spool
    std::filesystem::path configFile;
    std::filesystem::path spoolDirectory;
    std::filesystem::path logDirectory;
    bool isDevelopmentRoot = false;

    bool operator==(const DaemonPaths&) const = default;

    // The installed places: /var/lib/pavlune (printerd.json, Spool) and /var/log/pavlune.
    static DaemonPaths standard();
    // root/printerd.json, root/Spool and root/Logs, the root taken as given.
    static DaemonPaths underRoot(const std::filesystem::path& root);
    // underRoot of PAVLUNE_PRINTERD_ROOT when the variable is set, whatever its value; else standard.
    static DaemonPaths fromEnvironment();
};

}  // namespace pavlune
