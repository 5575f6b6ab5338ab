// pavlune-printerd-test [ROOT]: the printer daemon's real start-up with everything under ROOT
// (default: $PAVLUNE_PRINTERD_ROOT, as the setup tool reads it), its link included at
// "ROOT/printerd.sock", for tests that drive the application's client against a whole daemon.
// Never installed: the installed program under a development root has no link.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "DaemonFolders.h"
#include "PrinterDaemon.h"

int main(int argc, char** argv) {
    const char* root = argc == 2 ? argv[1] : std::getenv("PAVLUNE_PRINTERD_ROOT");
    if (argc > 2 || root == nullptr || root[0] != '/') {
        std::fprintf(stderr, "usage: %s [ABSOLUTE-ROOT]  (default: $PAVLUNE_PRINTERD_ROOT)\n", argv[0]);
        return 64;  // EX_USAGE
    }
    std::signal(SIGPIPE, SIG_IGN);
    pavlune::DaemonFolders folders = pavlune::DaemonFolders::underRoot(root);
    folders.linkSocket = std::filesystem::path(root) / "printerd.sock";
    pavlune::PrinterDaemon daemon(std::move(folders));
    if (const int status = daemon.start(); status != 0) return status;
    return daemon.run();
}
