#include "PrinterDaemon.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include <asio/post.hpp>

#include "InheritedListener.h"
#include "LinkPeerPolicy.h"
#include "PavluneConstants.h"
#include "UserAccount.h"

namespace pavlune {

namespace {

constexpr std::string_view ippHost = "127.0.0.1";
// The print scheduler's account: its backend brings every print job, so it is never kept out.
constexpr std::string_view schedulerAccount = "lp";

// The IPP server's bounds, with root and the scheduler admitted whatever other users hold.
IPPServerOptions ippServerOptions() {
    IPPServerOptions options;
    options.alwaysAdmittedUids = {0};
    try {
        if (const auto scheduler = lookUpUser(schedulerAccount)) options.alwaysAdmittedUids.push_back(scheduler->uid);
    } catch (const std::exception&) {
        // No user database: root alone, which the scheduler usually runs its backends as anyway.
    }
    return options;
}

// "5 s", "0.25 s".
std::string secondsText(std::chrono::steady_clock::duration duration) {
    const double seconds = std::chrono::duration<double>(duration).count();
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

}  // namespace

PrinterDaemon::PrinterDaemon(DaemonFolders folders) : PrinterDaemon(std::move(folders), Options{}) {}

PrinterDaemon::PrinterDaemon(DaemonFolders folders, Options options)
    : folders_(std::move(folders)),
      options_(options),
      log_(folders_.logDirectory),
      purgeTimer_(io_),
      listenRetry_(io_),
      signals_(io_) {
    // Under the service manager standard error is the journal: the one place left to say that
    // the log itself cannot be written (a "printerd.log" left to root by a run by hand, say).
    log_.reportWriteFailures("pavlune-printerd");
}

PrinterDaemon::~PrinterDaemon() {
    std::error_code ignored;
    signals_.cancel(ignored);
    purgeTimer_.cancel();
    listenRetry_.cancel();
    // Waits for the printer service's answers still running: they store jobs and announce them
    // on the link.
    server_.reset();
    xpcService_.reset();
}

void PrinterDaemon::writeLog(std::string_view message, const std::exception* error) {
    log_.write(logFileName, message, error);
}

int PrinterDaemon::start() {
    // Written before anything can fail.
    writeLog("Starting pavlune-printerd " + std::string(PavluneConstants::version));

    try {
        // The file holds the printer's secret: one open to others is refused, with the way to mend it.
        configuration_ = DaemonConfiguration::load(folders_.configFile, DaemonConfiguration::FileAccess::ownerOnly);
    } catch (const std::exception& error) {
        writeLog("Cannot read daemon configuration", &error);
        return exitConfigurationError;
    }

    store_ = std::make_unique<JobStore>(folders_.spoolDirectory, log_);
    try {
        store_->prepare();
    } catch (const std::exception& error) {
        writeLog("Cannot prepare spool directory", &error);
        return exitCannotCreate;
    }
    // Nothing is uploading yet, so whatever is left in the upload folder is stale.
    store_->purge(retainedJobAge, JobStore::Uploads::clear);

    service_ = std::make_shared<PrinterService>(*configuration_, *store_, log_, [this](const ReceivedJob& job) {
        // Runs on the IPP server's handler threads. Set before the IPP listener starts and kept
        // until the server, which waits for its handler calls, is gone.
        if (xpcService_) xpcService_->notifyJobArrived(job.uid);
    });

    if (folders_.linkSocket) startLink();
    startIPPServer();
    armPurge();
    awaitTerminationSignal();
    return 0;
}

void PrinterDaemon::startLink() {
    XPCService::Limits limits;
    try {
        // Root and the daemon's own account are never kept out by other users' connections.
        limits.link.alwaysAdmittedUids = LinkPeerPolicy::acceptedServerUids();
    } catch (const std::exception&) {
        limits.link.alwaysAdmittedUids = {0};
    }
    xpcService_ =
        std::make_unique<XPCService>(*folders_.linkSocket, *store_, log_, [this] { return status(); }, io_, limits);
    try {
        xpcService_->start();
    } catch (const std::exception& error) {
        // Printing goes on; the jobs wait in the spool for a daemon whose link is up.
        writeLog("Cannot start link listener on " + folders_.linkSocket->string(), &error);
    }
}

void PrinterDaemon::startIPPServer() {
    const std::uint16_t port = configuration_->port;
    server_ = std::make_unique<IPPHTTPServer>(
        io_, std::string(ippHost), port, std::string(PavluneConstants::ippResourcePath), store_->incomingDirectory(),
        service_, [this](IPPServerLogLevel level, const std::string& message) {
            writeLog(message);
            state_.apply(level, message);
        },
        ippServerOptions());
    if (options_.takesInheritedListener) {
        // The socket unit holds the port across restarts; its listener is the one to serve.
        try {
            if (UniqueFd inherited = takeInheritedListener(port)) {
                server_->start(std::move(inherited));
                writeLog("IPP listener on port " + std::to_string(port) + " taken over from the service manager");
                return;
            }
        } catch (const std::exception& error) {
            writeLog("Cannot use the IPP listener passed by the service manager", &error);
        }
    }
    listenOnPort();
}

void PrinterDaemon::listenOnPort() {
    const std::uint16_t port = configuration_->port;
    try {
        server_->start();
        lastListenFailure_.clear();
    } catch (const std::exception& error) {
        // Another program may hold the port only for a while (a daemon still stopping, or one
        // squatting it): keep trying rather than run without IPP for ever. The status call tells
        // why meanwhile, and the log says so once for each new reason.
        if (error.what() != lastListenFailure_) {
            writeLog("Cannot start IPP server on port " + std::to_string(port) + "; trying again every " +
                         secondsText(options_.listenRetryInterval),
                     &error);
            lastListenFailure_ = error.what();
        }
        state_.recordStartFailure(error.what());
        listenRetry_.expires_after(options_.listenRetryInterval);
        listenRetry_.async_wait([this](const std::error_code& cancelled) {
            if (!cancelled && !stopping_) listenOnPort();
        });
    }
}

void PrinterDaemon::armPurge() {
    purgeTimer_.expires_after(options_.purgeInterval);
    purgeTimer_.async_wait([this](const std::error_code& error) {
        if (error) return;  // cancelled: the daemon is stopping
        // The server may be writing an upload, so ".incoming" is left alone.
        try {
            store_->purge(retainedJobAge);
        } catch (const std::exception& failure) {
            writeLog("Purge failed", &failure);  // the next hour tries again
        }
        armPurge();
    });
}

void PrinterDaemon::awaitTerminationSignal() {
    signals_.add(SIGTERM);
    signals_.async_wait([this](const std::error_code& error, int) {
        if (error) return;
        stopServing();
    });
}

void PrinterDaemon::terminate() {
    asio::post(io_, [this] { stopServing(); });
}

void PrinterDaemon::stopServing() {
    if (stopping_) return;
    stopping_ = true;
    writeLog("Stopping pavlune-printerd");
    purgeTimer_.cancel();
    listenRetry_.cancel();
    if (!server_) {
        io_.stop();
        return;
    }
    // An answer that never leaves would make the client send a stored job again; a request cut
    // before it is stored is sent again anyway. So the requests in flight finish first.
    server_->drain(options_.stopGraceTime, [this](std::size_t unfinished) {
        if (unfinished > 0) {
            writeLog("Stopped with " + std::to_string(unfinished) + " IPP connection(s) still in a request after " +
                     secondsText(options_.stopGraceTime));
        }
        io_.stop();
    });
}

int PrinterDaemon::run() {
    for (;;) {
        try {
            io_.run();
            return 0;
        } catch (const std::exception& error) {
            // A failure that escaped one handler must not take the printer down with it.
            writeLog("Unexpected failure in the event loop", &error);
        }
    }
}

DaemonStatus PrinterDaemon::status() const {
    return state_.status(configuration_ ? configuration_->port : 0);
}

}  // namespace pavlune
