#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "UniqueFd.h"

namespace pavlune {

// What the daemon serves to an application over the link. Every call is answered exactly once
// through its reply; failures travel as reply values.
class PrinterDaemonXPC {
public:
    virtual ~PrinterDaemonXPC() = default;

    // The JSON of a DaemonStatus.
    virtual void status(std::function<void(std::string json)> reply) = 0;
    // A JSON array of the caller's ReceivedJob records, or the reason no list could be had (the
    // JSON is then empty): a failed listing never passes for an empty one.
    virtual void pendingJobs(std::function<void(std::string json, std::optional<std::string> error)> reply) = 0;
    // A read-only descriptor of the job's document, or an error text; exactly one is present.
    virtual void openDocument(const std::string& jobID,
                              std::function<void(UniqueFd document, std::optional<std::string> error)> reply) = 0;
    // True when the job was removed from the spool; false without an error when the caller has
    // no such job; false with the reason when the removal failed or the spool could not be read.
    virtual void finishJob(const std::string& jobID,
                           std::function<void(bool removed, std::optional<std::string> error)> reply) = 0;
    // Log file name to the file's bytes.
    virtual void collectLogs(std::function<void(std::map<std::string, std::string> logs)> reply) = 0;
};

// What an application serves to the daemon: told that new jobs are pending. No reply.
class PrinterAgentXPC {
public:
    virtual ~PrinterAgentXPC() = default;
    virtual void jobsDidArrive() = 0;
};

}  // namespace pavlune
