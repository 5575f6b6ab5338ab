#include "DaemonFolders.h"

#include <utility>

#include "PavluneConstants.h"

namespace pavlune {

DaemonFolders DaemonFolders::withLinkFor(DaemonPaths paths) {
    std::optional<std::filesystem::path> linkSocket;
    if (!paths.isDevelopmentRoot) linkSocket = std::filesystem::path(PavluneConstants::daemonSocketPath);
    return {std::move(paths), std::move(linkSocket)};
}

DaemonFolders DaemonFolders::standard() {
    return withLinkFor(DaemonPaths::standard());
}

DaemonFolders DaemonFolders::underRoot(const std::filesystem::path& root) {
    return withLinkFor(DaemonPaths::underRoot(root));
}

DaemonFolders DaemonFolders::fromEnvironment() {
    return withLinkFor(DaemonPaths::fromEnvironment());
}

}  // namespace pavlune
