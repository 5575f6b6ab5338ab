#pragma once

#include <filesystem>
#include <optional>

namespace pavlune {

// Where one daemon reads its configuration, keeps its spool and writes its log, and where its
// link to the applications listens.
struct DaemonFolders {
    std::filesystem::path configFile;
    std::filesystem::path spoolDirectory;
    std::filesystem::path logDirectory;
    std::optional<std::filesystem::path> linkSocket;  // none: no link listener

    // The installed places: /var/lib/pavlune/printerd.json and Spool, /var/log/pavlune, and the
    // link socket /run/pavlune/printerd.sock.
    static DaemonFolders standard();
    // A development root: root/printerd.json, root/Spool, root/Logs, and no link listener (no
    // application can reach such a daemon).
    static DaemonFolders underRoot(const std::filesystem::path& root);
    // underRoot of PAVLUNE_PRINTERD_ROOT when the variable is set, whatever its value; else standard.
    static DaemonFolders fromEnvironment();
};

}  // namespace pavlune
