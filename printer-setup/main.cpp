#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "CupsQueueAdministration.h"
#include "DaemonAccount.h"
#include "DiagnosticLog.h"
#include "SetupTool.h"

int main(int argc, char** argv) {
    using namespace pavlune;
    const std::vector<std::string> arguments(argv + 1, argv + argc);

    DaemonPaths paths = DaemonPaths::fromEnvironment();
    // Folders are opened component by component from "/", so the root has to be absolute.
    if (paths.isDevelopmentRoot)
        paths = DaemonPaths::underRoot(std::filesystem::absolute(paths.supportDirectory).lexically_normal());
    // Under a development root the log goes where that root's daemon writes its own.
    std::optional<DiagnosticLog> developmentLog;
    if (paths.isDevelopmentRoot) developmentLog.emplace(paths.logDirectory);
    DiagnosticLog& log = developmentLog ? *developmentLog : DiagnosticLog::daemon();

    CupsQueueAdministration queue;
    SetupTool tool({paths, ::getuid(), [] { return lookUpDaemonAccount(); }, queue, log, std::cout, std::cerr});
    return tool.run(arguments);
}
