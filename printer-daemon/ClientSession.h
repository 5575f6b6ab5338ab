#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "DaemonStatus.h"
#include "DiagnosticLog.h"
#include "JobStore.h"
#include "PrinterDaemonXPC.h"

namespace pavlune {

// What one application connection may ask of the daemon, always for the one user the connection
// was bound to when it was accepted. Every call replies exactly once, before it returns except
// collectLogs, whose reply comes from the collection lane. Failures are reply values. Sessions
// share no mutable state: the store serialises their spool work.
class ClientSession final : public PrinterDaemonXPC {
public:
    using StatusProvider = std::function<DaemonStatus()>;

    // The log files' bytes in one collectLogs reply stay within this, counted as they travel:
    // Base64 (4 bytes per 3) plus each name at its worst JSON escaping. That is about 18 MiB of
    // log text, several times what the rotated logs hold, and keeps the reply well under the
    // link's 32 MiB frame limit. A file that would go past it is left out like an unreadable one.
    static constexpr std::size_t defaultMaxEncodedLogBytes = 24u * 1024u * 1024u;

    // Runs a log collection later, on threads apart from those that serve the other calls, in
    // the user's turn: each reads the whole log folder and builds a reply of many megabytes, so no
    // status or job call may wait behind one, nor a user with many connections have many built
    // at once. False when it cannot (the collection then runs at once, on the caller's thread).
    using CollectionLane = std::function<bool(std::uint32_t uid, std::function<void()> work)>;

    // `store` and `log` must outlive every session (sessions live as long as their connections)
    // and every log collection. Without `collectionLane` each collection runs at once.
    ClientSession(std::uint32_t uid, JobStore& store, DiagnosticLog& log, StatusProvider statusProvider,
                  CollectionLane collectionLane = {}, std::size_t maxEncodedLogBytes = defaultMaxEncodedLogBytes);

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
    const CollectionLane collectionLane_;
    const std::size_t maxEncodedLogBytes_;
};

}  // namespace pavlune
