#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "AtomicFile.h"
#include "DaemonPaths.h"
#include "DiagnosticLog.h"
#include "ListenerOwner.h"
#include "QueueAdministration.h"

namespace pavlune {

// The verbs of pavlune-printer-setup: configure, register [language], unregister.
class SetupTool {
public:
    // What the tool works on; main gives the real ones, tests their own.
    struct Environment {
        DaemonPaths paths;
        uid_t realUserId;
        std::function<FileOwner()> daemonAccount;  // throws when the account is missing
        QueueAdministration& queue;
        DiagnosticLog& log;
        std::ostream& out;
        std::ostream& err;
        double daemonStartupTimeout = 120;  // seconds
        // Who listens on a loopback port (see listenerOwner).
        std::function<std::optional<uid_t>(std::uint16_t port)> portOwner = [](std::uint16_t port) {
            return listenerOwner(port);
        };
    };

    explicit SetupTool(Environment environment);

    // Runs the command line (without the program name) and returns the exit status.
    int run(const std::vector<std::string>& arguments);

    static constexpr std::string_view logFileName = "setup.log";

private:
    void configure();
    void registerQueue(std::string_view language);
    void unregister();
    // Fails unless the listener on `port` belongs to root or the daemon's account.
    void checkListener(std::uint16_t port);

    void report(const std::string& message);
    [[noreturn]] void fail(const std::string& message);

    Environment env_;
};

}  // namespace pavlune
