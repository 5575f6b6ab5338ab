// pavlune-printerd: the printer daemon. No arguments; PAVLUNE_PRINTERD_ROOT moves its folders.
#include <csignal>
#include <optional>

#include "DaemonFolders.h"
#include "DescriptorLimit.h"
#include "Error.h"
#include "LargeAllocations.h"
#include "PrinterDaemon.h"

int main() {
    // Peers that go away must not end the daemon through a write to their socket.
    std::signal(SIGPIPE, SIG_IGN);
    // Buffers of requests in progress go back to the system once the request is over.
    pavlune::mapLargeAllocations();
    // Before any listener: the IPP server's connection cap counts on descriptors for all of them.
    std::optional<pavlune::SystemError> limitFailure;
    try {
        pavlune::raiseDescriptorLimit();
    } catch (const pavlune::SystemError& error) {
        limitFailure = error;
    }

    // Under the socket unit the IPP port comes ready-bound; without it the daemon binds its own.
    pavlune::PrinterDaemon daemon(pavlune::DaemonFolders::fromEnvironment(),
                                  pavlune::PrinterDaemon::Options{.takesInheritedListener = true});
    if (const int status = daemon.start(); status != 0) return status;
    if (limitFailure) daemon.log().write(pavlune::PrinterDaemon::logFileName, "Cannot raise the descriptor limit", &*limitFailure);
    return daemon.run();
}
