// pavlune-printerd-test ROOT: the printer daemon's real start-up with everything under ROOT, its
// link included ("ROOT/printerd.sock"), for tests that drive the application's client against a
// whole daemon. Never installed: the installed program under a development root has no link.
#include <csignal>
#include <cstdio>
#include <filesystem>

#include "DaemonFolders.h"
#include "PrinterDaemon.h"

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] != '/') {
        std::fprintf(stderr, "usage: %s ABSOLUTE-ROOT\n", argv[0]);
        return 64;  // EX_USAGE
    }
    std::signal(SIGPIPE, SIG_IGN);
    const std::filesystem::path root = argv[1];
    pavlune::DaemonFolders folders = pavlune::DaemonFolders::underRoot(root);
    folders.linkSocket = root / "printerd.sock";
    pavlune::PrinterDaemon daemon(std::move(folders));
    if (const int status = daemon.start(); status != 0) return status;
    return daemon.run();
}
