// pavlune-printerd: the printer daemon. No arguments; PAVLUNE_PRINTERD_ROOT moves its folders.
#include <csignal>

#include "DaemonFolders.h"
#include "PrinterDaemon.h"

int main() {
    // Peers that go away must not end the daemon through a write to their socket.
    std::signal(SIGPIPE, SIG_IGN);

    pavlune::PrinterDaemon daemon(pavlune::DaemonFolders::fromEnvironment());
    if (const int status = daemon.start(); status != 0) return status;
    return daemon.run();
}
