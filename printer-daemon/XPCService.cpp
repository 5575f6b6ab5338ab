#include "XPCService.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <asio/io_context.hpp>

#include "RateLimitedLog.h"

namespace pavlune {

// What the link's callbacks share with the service: the connection table and what every new
// session is made with. The callbacks hold it weakly, so once the service is gone they do nothing.
struct XPCService::Table {
    Table(JobStore& jobStore, DiagnosticLog& daemonLog, StatusProvider provider, std::size_t maxLogBytes)
        : store(jobStore), log(daemonLog), statusProvider(std::move(provider)), maxEncodedLogBytes(maxLogBytes) {}

    JobStore& store;
    DiagnosticLog& log;
    const StatusProvider statusProvider;
    const std::size_t maxEncodedLogBytes;
    // Set once by the service's constructor, before the server starts.
    LinkServer::Runner runRequest;
    ClientSession::CollectionLane collectionLane;
    std::shared_ptr<RateLimitedLog> peerLines;

    // A line to the daemon's log, written on a request thread: the thread that moves the daemon's
    // bytes never waits on a file.
    void write(const std::string& line) {
        auto writeLine = [&daemonLog = log, line] { daemonLog.write(JobStore::logFileName, line); };
        if (!runRequest(writeLine)) writeLine();
    }

    // Guards `connections` only; nothing else is called while it is held.
    mutable std::mutex lock;
    // Every accepted connection that has not ended, keyed by the connection itself, with the uid
    // it was bound to. Held weakly: the link owns its connections.
    std::map<std::weak_ptr<LinkConnection>, std::uint32_t, std::owner_less<>> connections;
};

XPCService::XPCService(std::filesystem::path socketPath, JobStore& store, DiagnosticLog& log,
                       StatusProvider statusProvider, asio::io_context& io, Limits limits)
    : table_(std::make_shared<Table>(store, log, std::move(statusProvider), limits.maxEncodedLogBytes)),
      collectionLane_(1),
      server_(
          io, std::move(socketPath),
          [weak = std::weak_ptr<Table>(table_)](
              uid_t uid, const std::shared_ptr<LinkConnection>& connection) -> std::shared_ptr<PrinterDaemonXPC> {
              const auto table = weak.lock();
              if (!table) return nullptr;
              auto session = std::make_shared<ClientSession>(uid, table->store, table->log, table->statusProvider,
                                                             table->collectionLane, table->maxEncodedLogBytes);
              {
                  std::lock_guard guard(table->lock);
                  table->connections.insert_or_assign(connection, uid);
              }
              // A user can connect again and again: within that user's lines for the interval.
              table->peerLines->note(uid, "XPC client connected uid=" + std::to_string(uid));
              return session;
          },
          [weak = std::weak_ptr<Table>(table_)](const std::shared_ptr<LinkConnection>& connection) {
              const auto table = weak.lock();
              if (!table) return;
              std::lock_guard guard(table->lock);
              if (const auto it = table->connections.find(connection); it != table->connections.end())
                  table->connections.erase(it);
          },
          limits.link) {
    table_->runRequest = server_.runner();
    // Sessions hand collections over only from the request threads, which are joined before
    // the lane closes.
    table_->collectionLane = [lane = &collectionLane_](std::uint32_t uid, std::function<void()> work) {
        return lane->run(uid, std::move(work));
    };
    table_->peerLines = std::make_shared<RateLimitedLog>(
        io.get_executor(), limits.peerLogInterval, limits.peerLogLines, limits.peerLogTotalLines,
        [weak = std::weak_ptr<Table>(table_)](const std::string& line) {
            if (const auto table = weak.lock()) table->write(line);
        });
}

XPCService::~XPCService() { server_.stop(); }

void XPCService::start() { server_.start(); }

void XPCService::stop() { server_.stop(); }

void XPCService::notifyJobArrived(std::uint32_t uid) {
    std::vector<std::shared_ptr<LinkConnection>> owners;
    {
        std::lock_guard guard(table_->lock);
        for (const auto& [weak, connectionUid] : table_->connections) {
            if (connectionUid != uid) continue;
            if (auto connection = weak.lock()) owners.push_back(std::move(connection));
        }
    }
    // Each only queues the event on its connection; a failed delivery goes unnoticed.
    for (const auto& connection : owners) connection->jobsDidArrive();
}

std::size_t XPCService::queuedReplyBytes() const { return server_.queuedReplyBytes(); }

std::size_t XPCService::connectionCount() const {
    std::lock_guard guard(table_->lock);
    return table_->connections.size();
}

}  // namespace pavlune
