#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "DaemonStatus.h"
#include "DiagnosticLog.h"
#include "JobStore.h"
#include "PrinterDaemonXPC.h"

namespace pavlune {

// What one application connection may ask of the daemon, always for the one user the connection
// was bound to when it was accepted. Every call replies exactly once, before it returns except
// collectLogs, which may wait for the user's earlier collection. Failures are reply values.
// Sessions share no mutable state but the log collections' turns: the store serialises their
// spool work.
class ClientSession final : public PrinterDaemonXPC {
public:
    using StatusProvider = std::function<DaemonStatus()>;

    // The log files' bytes in one collectLogs reply stay within this, counted as they travel:
    // Base64 (4 bytes per 3) plus each name at its worst JSON escaping. That is about 18 MiB of
    // log text, several times what the rotated logs hold, and keeps the reply well under the
    // link's 32 MiB frame limit. A file that would go past it is left out like an unreadable one.
    static constexpr std::size_t defaultMaxEncodedLogBytes = 24u * 1024u * 1024u;

    // Runs log collections one at a time for each user, in the order asked, the next on another
    // thread's turn: each reads the whole log folder and builds a reply of many megabytes, so
    // a user with many connections must not have many built at once, nor hold a thread for all
    // of them. Collections of different users may run at once.
    class LogCollections : public std::enable_shared_from_this<LogCollections> {
    public:
        using Work = std::function<void()>;
        // Runs work later on another thread; false when it cannot (the work then runs here).
        using Runner = std::function<bool(Work work)>;

        explicit LogCollections(Runner later = {});
        // Runs `work` now on the calling thread, or after the user's collections already asked.
        void run(std::uint32_t uid, Work work);

    private:
        void runNow(std::uint32_t uid, Work work);

        const Runner later_;
        std::mutex lock_;  // guards waiting_ only
        // A user with an entry has a collection running; the entry holds the ones waiting.
        std::map<std::uint32_t, std::deque<Work>> waiting_;
    };

    // `store` and `log` must outlive every session (sessions live as long as their connections)
    // and every log collection. Without `logCollections` each collection runs at once.
    ClientSession(std::uint32_t uid, JobStore& store, DiagnosticLog& log, StatusProvider statusProvider,
                  std::shared_ptr<LogCollections> logCollections = nullptr,
                  std::size_t maxEncodedLogBytes = defaultMaxEncodedLogBytes);

    std::uint32_t uid() const noexcept { return uid_; }

    void status(std::function<void(std::string json)> reply) override;
    void pendingJobs(std::function<void(std::string json, std::optional<std::string> error)> reply) override;
    void openDocument(const std::string& jobID,
                      std::function<void(UniqueFd document, std::optional<std::string> error)> reply) override;
    void finishJob(const std::string& jobID,
                   std::function<void(bool removed, std::optional<std::string> error)> reply) override;
    void collectLogs(std::function<void(std::map<std::string, std::string> logs)> reply) override;

private:
    const std::uint32_t uid_;
    JobStore& store_;
    DiagnosticLog& log_;
    const StatusProvider statusProvider_;
    const std::shared_ptr<LogCollections> logCollections_;
    const std::size_t maxEncodedLogBytes_;
};

}  // namespace pavlune
