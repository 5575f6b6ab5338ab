#pragma once

#include <filesystem>
#include <optional>

#include "DaemonPaths.h"

namespace pavlune {

// Where one daemon reads its configuration, keeps its spool and writes its log, and where its
// link to the applications listens.
struct DaemonFolders : DaemonPaths {
    std::optional<std::filesystem::path> linkSocket;  // none: no link listener

    // The installed places and the link socket /run/pavlune/printerd.sock.
    static DaemonFolders standard();
    // A development root (DaemonPaths::underRoot) and no link listener: no application can reach
    // such a daemon.
    static DaemonFolders underRoot(const std::filesystem::path& root);
    // underRoot of PAVLUNE_PRINTERD_ROOT when the variable is set, whatever its value; else standard.
    static DaemonFolders fromEnvironment();

private:
    static DaemonFolders withLinkFor(DaemonPaths paths);
};

}  // namespace pavlune
