#include "ClientSession.h"

#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <utility>

#include "Error.h"
#include "FileRead.h"
#include "JobLog.h"
#include "Json.h"
#include "PathSafety.h"
#include "ReceivedJob.h"

namespace pavlune {

namespace {

constexpr std::string_view logFileName = JobStore::logFileName;  // the daemon's one log file
constexpr std::string_view jobNotFound = "job not found";

// What one file adds to the collectLogs reply: its bytes in Base64, its name escaped at worst
// ("\u00XX" for each byte), quotes, colon and comma.
std::size_t encodedEntryBytes(std::size_t nameBytes, std::size_t fileBytes) {
    return (fileBytes + 2) / 3 * 4 + nameBytes * 6 + 4;
}

// Whether a name can travel as a JSON key (file names need not be UTF-8).
bool isEncodableName(const std::string& name) {
    try {
        (void)json::dump(Json(name));
        return true;
    } catch (const JsonError&) {
        return false;
    }
}

// The whole of one log file, or nothing when it cannot be read, is not a plain file (a symbolic
// link is never followed, a FIFO never waited on) or is longer than `maxBytes`.
std::optional<std::string> readLogFile(const std::filesystem::path& path, std::size_t maxBytes) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::nullopt;
    try {
        return readAll(fd.get(), maxBytes, path.string());
    } catch (const SystemError&) {
        return std::nullopt;
    }
}

// Every log file of the daemon's log folder that can be read, within `maxEncodedBytes`.
std::map<std::string, std::string> readLogFiles(const DiagnosticLog& log, std::size_t maxEncodedBytes) {
    std::map<std::string, std::string> logs;
    std::size_t used = 0;
    std::vector<std::filesystem::path> files;
    try {
        files = log.logFiles();
    } catch (const std::exception&) {
        files.clear();
    }
    for (const auto& path : files) {
        std::string name = path.filename().string();
        if (!isEncodableName(name)) continue;
        const std::size_t nameCost = encodedEntryBytes(name.size(), 0);
        if (used + nameCost > maxEncodedBytes) continue;
        // The most bytes whose Base64 still fits what is left.
        const std::size_t maxBytes = (maxEncodedBytes - used - nameCost) / 4 * 3;
        auto bytes = readLogFile(path, maxBytes);
        if (!bytes) continue;
        used += encodedEntryBytes(name.size(), bytes->size());
        logs.insert_or_assign(std::move(name), std::move(*bytes));
    }
    return logs;
}

}  // namespace

ClientSession::ClientSession(std::uint32_t uid, JobStore& store, DiagnosticLog& log, StatusProvider statusProvider,
                             CollectionLane collectionLane, std::size_t maxEncodedLogBytes)
    : uid_(uid),
      store_(store),
      log_(log),
      statusProvider_(std::move(statusProvider)),
      collectionLane_(std::move(collectionLane)),
      maxEncodedLogBytes_(maxEncodedLogBytes) {}

void ClientSession::status(std::function<void(std::string json)> reply) {
    std::string text;
    try {
        text = statusProvider_().encode();
    } catch (const std::exception&) {
        text.clear();  // empty data, as for a status that cannot be encoded
    }
    reply(std::move(text));
}

void ClientSession::pendingJobs(std::function<void(std::string json, std::optional<std::string> error)> reply) {
    std::string text;
    try {
        text = ReceivedJob::encodeList(store_.pendingJobs(uid_));
    } catch (const std::exception& error) {
        // An empty list here would tell the application that its jobs are gone.
        log_.write(logFileName, "Cannot list the jobs of uid=" + std::to_string(uid_), &error);
        return reply(std::string(), std::string(error.what()));
    }
    reply(std::move(text), std::nullopt);
}

void ClientSession::openDocument(const std::string& jobID,
                                 std::function<void(UniqueFd document, std::optional<std::string> error)> reply) {
    // Only ids in the daemon's own form ever reach the spool.
    if (!isLowercaseUUID(jobID)) return reply(UniqueFd(), std::string(jobNotFound));
    UniqueFd document;
    try {
        document = store_.openDocument(jobID, uid_);
    } catch (const std::exception& error) {
        log_.write(logFileName, "Failed to open document for job " + jobID, &error);
        return reply(UniqueFd(), std::string(error.what()));
    }
    if (!document) return reply(UniqueFd(), std::string(jobNotFound));
    reply(std::move(document), std::nullopt);
}

void ClientSession::finishJob(const std::string& jobID,
                              std::function<void(bool removed, std::optional<std::string> error)> reply) {
    bool removed = false;
    if (isLowercaseUUID(jobID)) {
        try {
            removed = store_.remove(jobID, uid_);
        } catch (const std::exception& error) {
            // Logged by the store. The job may still be there: the application must keep it.
            return reply(false, std::string(error.what()));
        }
    }
    if (removed) writeJobLine(log_, logFileName, "Job " + jobID + " finished by uid=" + std::to_string(uid_));
    reply(removed, std::nullopt);
}

void ClientSession::collectLogs(std::function<void(std::map<std::string, std::string> logs)> reply) {
    // Holds no reference to the session: the connection, and with it the session, may be gone
    // by the time a waiting collection runs.
    auto collect = [&log = log_, maxBytes = maxEncodedLogBytes_, reply = std::move(reply)] {
        reply(readLogFiles(log, maxBytes));
    };
    if (!collectionLane_ || !collectionLane_(uid_, collect)) collect();
}

}  // namespace pavlune
