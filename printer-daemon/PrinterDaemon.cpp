#include "PrinterDaemon.h"

#include <csignal>
#include <exception>
#include <string>
#include <utility>

#include <asio/post.hpp>

#include "PavluneConstants.h"

namespace pavlune {

namespace {

constexpr std::string_view ippHost = "127.0.0.1";

}  // namespace

PrinterDaemon::PrinterDaemon(DaemonFolders folders) : PrinterDaemon(std::move(folders), Options{}) {}

PrinterDaemon::PrinterDaemon(DaemonFolders folders, Options options)
    : folders_(std::move(folders)),
      options_(options),
      log_(folders_.logDirectory),
      purgeTimer_(io_),
      signals_(io_) {}

PrinterDaemon::~PrinterDaemon() {
    std::error_code ignored;
    signals_.cancel(ignored);
    purgeTimer_.cancel();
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
        configuration_ = DaemonConfiguration::load(folders_.configFile);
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
    xpcService_ = std::make_unique<XPCService>(*folders_.linkSocket, *store_, log_, [this] { return status(); }, io_);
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
        });
    try {
        server_->start();
    } catch (const std::exception& error) {
        // The daemon keeps running without an IPP endpoint and reports why through the status call.
        writeLog("Cannot start IPP server on port " + std::to_string(port), &error);
        state_.recordStartFailure(error.what());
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
    writeLog("Stopping pavlune-printerd");
    if (server_) server_->stop();
    io_.stop();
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
