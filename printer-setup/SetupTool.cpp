#include "SetupTool.h"

#include <chrono>
#include <cstdio>
#include <ostream>

#include "AppLanguage.h"
#include "DaemonConfiguration.h"
#include "FolderPreparation.h"
#include "DaemonWait.h"
#include "PavluneConstants.h"
#include "SecureRandom.h"

namespace pavlune {

namespace {

// Thrown by fail() after its output is written; run() turns it into exit status 1.
struct Failure {};

constexpr std::string_view usage = "usage: pavlune-printer-setup configure|register [language]|unregister";

}  // namespace

SetupTool::SetupTool(Environment environment) : env_(std::move(environment)) {}

int SetupTool::run(const std::vector<std::string>& arguments) {
    try {
        if (env_.realUserId != 0) fail("must be run as root");
        if (arguments.empty()) fail(std::string(usage));
        const std::string& verb = arguments[0];
        if (verb == "configure") {
            configure();
        } else if (verb == "register") {
            registerQueue(arguments.size() > 1 ? std::string_view(arguments[1]) : std::string_view("en"));
        } else if (verb == "unregister") {
            unregister();
        } else {
            fail(std::string(usage));
        }
        return 0;
    } catch (const Failure&) {
        return 1;
    }
}

void SetupTool::report(const std::string& message) {
    env_.out << message << '\n' << std::flush;
    env_.log.write(logFileName, message);
}

void SetupTool::fail(const std::string& message) {
    env_.err << "pavlune-printer-setup: " << message << '\n' << std::flush;
    env_.log.write(logFileName, "ERROR " + message);
    throw Failure{};
}

void SetupTool::configure() {
    try {
        const FileOwner owner = env_.daemonAccount();
        prepareSupportDirectory(env_.paths.supportDirectory);

        DaemonConfiguration configuration;
        try {
            const DaemonConfiguration existing = DaemonConfiguration::load(env_.paths.configFile);
            configuration.authUser = existing.authUser;
            configuration.authSecret = existing.authSecret;
            configuration.printerUUID = existing.printerUUID;
        } catch (const std::exception&) {
            // Missing or damaged: the daemon gets new credentials and a new identity.
            configuration.authUser = PavluneConstants::ippAuthUser;
            configuration.authSecret = DaemonConfiguration::generateSecret();
            configuration.printerUUID = randomUUID();
        }
        configuration.port = PavluneConstants::ippPort;
        // Created 0600 and owned by the daemon's account before any byte of the secret is in it.
        configuration.save(env_.paths.configFile, owner);

        prepareDaemonDirectory(env_.paths.spoolDirectory, owner);
        const UniqueFd logDirectory = prepareDaemonDirectory(env_.paths.logDirectory, owner);
        // A daemon once run by hand as root leaves its log root's; the service could then no
        // longer write it.
        handOverLogFiles(logDirectory.get(), owner);
    } catch (const std::exception& error) {
        fail(std::string("cannot write daemon configuration: ") + error.what());
    }
    report("Daemon configuration is ready");
}

void SetupTool::registerQueue(std::string_view language) {
    const std::string displayName(AppLanguage::resolve(language).printerDisplayName());
    const std::string queueName(PavluneConstants::printerQueueName);

    DaemonConfiguration configuration;
    try {
        configuration = DaemonConfiguration::load(env_.paths.configFile);
    } catch (const std::exception&) {
        fail("daemon configuration not found; run configure first");
    }

    const auto started = std::chrono::steady_clock::now();
    if (!waitForDaemon(configuration.port, env_.daemonStartupTimeout)) {
        fail("daemon is not listening on port " + std::to_string(configuration.port) + " after " +
             std::to_string(static_cast<long long>(env_.daemonStartupTimeout)) + "s");
    }
    checkListener(configuration.port);
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - started;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", waited.count());
    report("Daemon is listening after " + std::string(seconds) + "s");

    // The public URI only: the credentials must never be on a command line.
    const int status = env_.queue.runLpadmin({"-p", queueName, "-E", "-v",
                                              DaemonConfiguration::publicDeviceURI(configuration.port), "-m",
                                              "everywhere", "-D", displayName, "-L", "", "-o",
                                              "printer-error-policy=retry-job", "-o", "printer-is-shared=false"});
    if (status != 0) fail("lpadmin failed with status " + std::to_string(status));

    // The job owner is the requesting-user-name a client claims, which any local user can set to
    // someone else's name. Under this policy the scheduler takes the user from the local socket's
    // peer credentials instead (a plain lp still needs no password).
    const int policyStatus = env_.queue.runLpadmin({"-p", queueName, "-o", "printer-op-policy=authenticated"});
    if (policyStatus != 0) {
        env_.log.write(logFileName, "WARNING cannot set printer-op-policy=authenticated (lpadmin status " +
                                        std::to_string(policyStatus) +
                                        "); the scheduler will accept the job owner a client claims");
    }

    const QueueAdministration::Result result = env_.queue.setDeviceURI(queueName, configuration.deviceURI());
    if (result.status > 0x01FF) {
        // Left as it is, the queue would have no credentials and CUPS would ask users for a
        // password they cannot know.
        const int removal = env_.queue.runLpadmin({"-x", queueName});
        if (removal != 0) {
            env_.log.write(logFileName, "WARNING cannot remove the queue without credentials (lpadmin status " +
                                            std::to_string(removal) + ")");
        }
        fail("cannot set device URI: " + result.errorText);
    }
    report("Printer " + queueName + " is registered as " + displayName);
}

void SetupTool::checkListener(std::uint16_t port) {
    // The queue will send every job with the printer's credentials to whoever listens there: a
    // local user who took the port while the daemon was down must not get them.
    const std::string account(PavluneConstants::daemonUserName);
    const std::optional<uid_t> owner = env_.portOwner(port);
    if (!owner) fail("cannot tell who listens on port " + std::to_string(port) + "; the queue is not registered");
    if (*owner == 0) return;  // the service manager holds the daemon's socket
    std::optional<uid_t> daemonUid;
    try {
        daemonUid = env_.daemonAccount().uid;
    } catch (const std::exception&) {
        // Without the account only root can be the daemon.
    }
    if (*owner != daemonUid) {
        fail("port " + std::to_string(port) + " is held by uid " + std::to_string(*owner) + ", not by the daemon's account " +
             account + "; the queue is not registered");
    }
}

void SetupTool::unregister() {
    const std::string queueName(PavluneConstants::printerQueueName);
    const int status = env_.queue.runLpadmin({"-x", queueName});
    if (status == 0) {
        report("Printer " + queueName + " is removed");
    } else {
        report("Printer was not registered (lpadmin status " + std::to_string(status) + ")");
    }
}

}  // namespace pavlune
