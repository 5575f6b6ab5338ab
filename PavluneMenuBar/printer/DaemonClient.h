#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>

#include "DiagnosticLog.h"
#include "LinkClient.h"
#include "LinkPeerPolicy.h"
#include "PavluneConstants.h"
#include "PrinterDaemonXPC.h"
#include "printer/DaemonConnecting.h"

namespace pavlune {

// The application's client of the printer daemon, over the link. A main-thread object: the link
// is watched by socket notifiers on the main thread's event loop, and every call resumes its
// caller from that loop, never from inside the link's own callbacks.
//
// One link at a time, made by the first call that finds none. A link that cannot be made (no
// socket, nobody listening, a server running under an account not accepted) is an invalidation:
// logged as "Daemon connection invalidated", the call fails `unavailable`, and nothing is kept,
// so the next call tries again. A link that ends once open (the daemon restarted or broke the
// protocol) is an interruption: logged as "Daemon connection interrupted", the calls waiting on
// it fail `unavailable`, and the next call makes a new link. There is no timer and no retry
// here: retrying is the callers' business, and an absent daemon costs one failed connect per call.
class DaemonClient final : public DaemonConnecting, public PrinterAgentXPC {
public:
    static constexpr std::string_view logFileName = "app.log";
    // The most a document copy holds in memory at once.
    static constexpr std::size_t copyChunkBytes = 1024 * 1024;

    // `onJobsArrived` runs on the main thread whenever the daemon reports new jobs; it must not
    // destroy the client. Opens no link.
    explicit DaemonClient(std::function<void()> onJobsArrived,
                          std::filesystem::path socketPath = std::filesystem::path(PavluneConstants::daemonSocketPath),
                          std::vector<uid_t> acceptedServerUids = LinkPeerPolicy::acceptedServerUids());
    // Calls still waiting fail `unavailable`; their callers resume later from the event loop.
    ~DaemonClient() override;
    DaemonClient(const DaemonClient&) = delete;
    DaemonClient& operator=(const DaemonClient&) = delete;

    void connect() override;
    // Throws JsonError when the daemon's answer is not a DaemonStatus.
    QCoro::Task<DaemonStatus> status() override;
    // Throws JsonError when the daemon's answer is not a list of jobs, `unavailable` when the
    // daemon could not list them.
    QCoro::Task<std::vector<ReceivedJob>> pendingJobs() override;
    // Copies in chunks of copyChunkBytes on the thread pool. Throws `documentUnavailable` when the
    // daemon sends no document, SystemError when the destination cannot be written or the
    // document read.
    QCoro::Task<> copyDocument(std::string jobID, std::filesystem::path destination) override;
    // A job the daemon no longer has is finished all the same; a removal the daemon reports as
    // failed throws `unavailable`, so the caller keeps the job in mind and tries again.
    QCoro::Task<> finishJob(std::string jobID) override;
    QCoro::Task<std::map<std::string, std::string>> collectLogs() override;

    // Hands the daemon's news to `onJobsArrived` at once.
    void jobsDidArrive() override;

private:
    struct Connection;
    template <class T>
    using Request = std::function<void(LinkClient& link, std::function<void(T value)> reply, LinkClient::Failure failure)>;

    // The open link, made when there is none. Throws DaemonClientError (unavailable).
    Connection& currentConnection();
    void connectionClosed(Connection* connection, const LinkError& why);
    // One request on the current link; its answer, or its failure as `unavailable`.
    template <class T>
    QCoro::Task<T> call(Request<T> request);

    const std::filesystem::path socketPath_;
    const std::vector<uid_t> acceptedServerUids_;
    const std::function<void()> onJobsArrived_;
    DiagnosticLog& log_;
    // Receives the notifiers' signals and the queued drops of ended links; none arrive once the
    // client is gone.
    QObject context_;
    std::unique_ptr<Connection> connection_;
    // Links that ended, kept until the event loop's next turn: they end inside their own callbacks.
    std::vector<std::unique_ptr<Connection>> ended_;
};

}  // namespace pavlune
