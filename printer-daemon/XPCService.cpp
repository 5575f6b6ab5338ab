#include "XPCService.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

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
    std::shared_ptr<ClientSession::LogCollections> logCollections;

    // Guards `connections` only; nothing else is called while it is held.
    mutable std::mutex lock;
    // Every accepted connection that has not ended, keyed by the connection itself, with the uid
    // it was bound to. Held weakly: the link owns its connections.
    std::map<std::weak_ptr<LinkConnection>, std::uint32_t, std::owner_less<>> connections;
};

namespace {

constexpr std::string_view logFileName = JobStore::logFileName;  // the daemon's one log file

}  // namespace

XPCService::XPCService(std::filesystem::path socketPath, JobStore& store, DiagnosticLog& log,
                       StatusProvider statusProvider, asio::io_context& io, Limits limits)
    : table_(std::make_shared<Table>(store, log, std::move(statusProvider), limits.maxEncodedLogBytes)),
      server_(
          io, std::move(socketPath),
          [weak = std::weak_ptr<Table>(table_)](
              uid_t uid, const std::shared_ptr<LinkConnection>& connection) -> std::shared_ptr<PrinterDaemonXPC> {
              const auto table = weak.lock();
              if (!table) return nullptr;
              auto session = std::make_shared<ClientSession>(uid, table->store, table->log, table->statusProvider,
                                                             table->logCollections, table->maxEncodedLogBytes);
              {
                  std::lock_guard guard(table->lock);
                  table->connections.insert_or_assign(connection, uid);
              }
              // This runs on the thread that moves the daemon's bytes, which never waits on a file.
              auto logLine = [table, uid] { table->log.write(logFileName, "XPC client connected uid=" + std::to_string(uid)); };
              if (!table->runRequest(logLine)) logLine();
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
    table_->logCollections = std::make_shared<ClientSession::LogCollections>(table_->runRequest);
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
