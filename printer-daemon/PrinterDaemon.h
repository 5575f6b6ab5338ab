#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>

#include "DaemonConfiguration.h"
#include "DaemonFolders.h"
#include "DaemonState.h"
#include "DaemonStatus.h"
#include "DiagnosticLog.h"
#include "IPPHTTPServer.h"
#include "JobStore.h"
#include "PrinterService.h"
#include "XPCService.h"

namespace pavlune {

// The printer daemon as one object: start() wires its parts together in order (log, configuration,
// spool, printer service, link, IPP listener, hourly purge, SIGTERM), run() serves until SIGTERM
// or terminate(). Everything runs on the one thread that calls run(), except the printer service's
// answers to IPP requests, which run on the IPP server's handler threads; the daemon's folders are
// its only input besides "printerd.json", so tests run a whole daemon in a temporary folder.
class PrinterDaemon {
public:
    // sysexits statuses of a start-up that cannot go on.
    static constexpr int exitConfigurationError = 78;  // EX_CONFIG
    static constexpr int exitCannotCreate = 73;        // EX_CANTCREAT

    static constexpr std::string_view logFileName = "printerd.log";
    static constexpr std::chrono::seconds retainedJobAge{604800};

    struct Options {
        // The first purge after start comes one interval after start.
        std::chrono::steady_clock::duration purgeInterval = std::chrono::hours(1);
        // Without a listener from the service manager, how often binding the IPP port is tried
        // again while it fails (another program holds it, say).
        std::chrono::steady_clock::duration listenRetryInterval = std::chrono::seconds(5);
        // At SIGTERM, how long the requests being received or answered have to finish.
        std::chrono::steady_clock::duration stopGraceTime = std::chrono::seconds(10);
        // Whether a listener handed over by the service manager is looked for; tests that run
        // the daemon in their own process leave it off.
        bool takesInheritedListener = false;
    };

    explicit PrinterDaemon(DaemonFolders folders);
    PrinterDaemon(DaemonFolders folders, Options options);
    // Lets go of the listeners and connections, after the IPP requests being answered are done;
    // the thread that ran run() must have returned.
    ~PrinterDaemon();
    PrinterDaemon(const PrinterDaemon&) = delete;
    PrinterDaemon& operator=(const PrinterDaemon&) = delete;

    // Everything up to serving. 0 when the daemon is ready to run (a listener that could not start
    // is logged, reported by the status call and tried again, not fatal); 78 when "printerd.json"
    // cannot be read, is open to group or others, or has an empty user name or secret; 73 when
    // the spool cannot be prepared. Call once.
    int start();
    // Serves until SIGTERM or terminate(), on the calling thread; returns the exit status, 0.
    int run();
    // What SIGTERM does: log "Stopping pavlune-printerd", stop accepting IPP connections, let the
    // requests in flight finish within the grace time, then make run() return. Safe from any
    // thread.
    void terminate();

    // The status call's answer: version, listener state, configured port.
    DaemonStatus status() const;

    DiagnosticLog& log() noexcept { return log_; }
    // Only after a start() that returned 0.
    JobStore& store() noexcept { return *store_; }

private:
    void writeLog(std::string_view message, const std::exception* error = nullptr);
    void startLink();
    void startIPPServer();
    void listenOnPort();
    void armPurge();
    void awaitTerminationSignal();
    void stopServing();

    const DaemonFolders folders_;
    const Options options_;
    DiagnosticLog log_;
    DaemonState state_;
    std::optional<DaemonConfiguration> configuration_;
    std::unique_ptr<JobStore> store_;
    std::shared_ptr<PrinterService> service_;
    // Declared after what its handlers use, before what holds its sockets and timers, so that
    // those go first and the handlers it destroys still find the store and the log.
    asio::io_context io_;
    std::unique_ptr<XPCService> xpcService_;  // none without a link socket
    // Destroyed before the link and the io_context: its handler threads use them, the service and
    // the store.
    std::unique_ptr<IPPHTTPServer> server_;
    asio::steady_timer purgeTimer_;
    asio::steady_timer listenRetry_;
    std::string lastListenFailure_;  // logged once until it changes
    asio::signal_set signals_;
    bool stopping_ = false;
};

}  // namespace pavlune
