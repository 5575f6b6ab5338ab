#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "JobRecord.h"

namespace pavlune {

// The printer's jobs as IPP clients see them: memory only, lost with the process (the spool is
// the durable store). Ids run on from a first id and wrap to 1; finished jobs beyond the newest
// hundred are pruned by id. The table is bounded: jobs that are not finished are limited, and a
// job that waits too long for its document is aborted. Every operation takes the table's own lock,
// calls nothing else while holding it, works in time that does not grow with the table (beyond a
// logarithm), and hands out copies.
//
// Requests that change a job do so with one check-and-change under the lock (claim, renew,
// cancel), so two requests racing for one job can never both act on it.
class JobTable {
public:
    using SteadyTime = std::chrono::steady_clock::time_point;

    static constexpr std::size_t maxFinishedJobs = 100;

    struct Limits {
        // IPP's "multiple-operation-time-out": how long a job waits for its (next) Send-Document
        // before expireOverdue() aborts it.
        std::chrono::seconds multipleOperationTimeOut{300};
        // Jobs not yet finished (waiting for their document, or being stored). A new waiting job
        // beyond them is refused; a client of CUPS has one at a time.
        std::size_t maxUnfinishedJobs = 500;
        // The clock of the time-outs; tests set their own.
        std::function<SteadyTime()> now = [] { return std::chrono::steady_clock::now(); };
    };

    // What a check-and-change of one job found.
    enum class Found {
        awaitingDocument,  // the job waited for its document and was changed
        notAwaiting,       // the job exists but is finished or being stored; it was left as it is
        none,              // no job of that id
    };
    struct Change {
        Found found = Found::none;
        JobRecord job;  // after the change; as it stands when not awaiting; empty when none
    };

    // `firstJobID` must be 1 or more; throws std::invalid_argument otherwise.
    explicit JobTable(std::int32_t firstJobID);
    JobTable(std::int32_t firstJobID, Limits limits);
    JobTable(const JobTable&) = delete;
    JobTable& operator=(const JobTable&) = delete;

    // A first id drawn at random from 1 to 1,000, so ids differ from one start to the next.
    static std::int32_t randomFirstJobID();

    const Limits& limits() const noexcept { return limits_; }

    // Takes the next id and makes a pending record created now. The record is not in the table
    // until it is saved. Ids are not checked against the table: after a wrap a new job may take
    // a retained job's id, and saving it replaces that job.
    JobRecord newJob(std::string name, std::string userName);

    // Create-Job: a new pending job, in the table at once with its time-out running; none (and no
    // id taken) when `maxUnfinishedJobs` are not finished.
    std::optional<JobRecord> addWaitingJob(std::string name, std::string userName);

    // Puts the record in under its id, replacing any with that id, then removes the finished
    // jobs with the lowest ids until at most `maxFinishedJobs` remain. A pending record's time-out
    // starts afresh. Never refuses: the bound on unfinished jobs is addWaitingJob's.
    void save(JobRecord record);

    // Send-Document with the document, or Close-Job: a job awaiting its document becomes
    // `processing`, so no other request can store, cancel or close it; its time-out stops. The
    // caller settles it with save().
    Change claim(std::int32_t id);
    // Send-Document without content and not the last: the job's time-out starts afresh.
    Change renew(std::int32_t id);
    // Cancel-Job: a job awaiting its document becomes canceled by its user. One being stored is
    // not touched, since its document is already on its way to the owner.
    Change cancel(std::int32_t id);

    // Aborts, with "aborted-by-system", every job whose time-out has passed; gives their ids.
    std::vector<std::int32_t> expireOverdue();

    // The job with that id, or none.
    std::optional<JobRecord> find(std::int32_t id) const;

    // How a request names its job: by "job-id" when the request has it as an integer (the URI is
    // then not consulted), otherwise by the number at the end of "job-uri".
    static std::optional<std::int32_t> requestedJobID(std::optional<std::int32_t> jobID,
                                                      std::optional<std::string_view> jobURI);
    std::optional<JobRecord> findJob(std::optional<std::int32_t> jobID,
                                     std::optional<std::string_view> jobURI) const;

    // The decimal number (optional sign) of the last non-empty "/"-separated piece of a job URI.
    // What comes before it is not checked, so any URI ending in a job's number names it.
    static std::optional<std::int32_t> jobIDFromURI(std::string_view uri);

    // Every job, lowest id first.
    std::vector<JobRecord> jobs() const;
    // The first `limit` jobs that `keep` selects, lowest id first. `keep` runs under the lock: it
    // must be quick and call nothing.
    std::vector<JobRecord> jobs(const std::function<bool(const JobRecord&)>& keep, std::size_t limit) const;

    // The number of jobs not finished: waiting for their document or being stored.
    std::size_t waitingJobCount() const;

    // The id the next new job takes.
    std::int32_t nextJobID() const;

private:
    struct Entry {
        JobRecord record;
        std::optional<SteadyTime> deadline;  // while the job awaits its document
    };
    using Entries = std::map<std::int32_t, Entry>;

    // All with the lock held.
    std::int32_t takeID();
    void put(JobRecord record, std::optional<SteadyTime> deadline);
    void forget(Entries::iterator entry);
    void stopTimeOut(Entry& entry);
    std::size_t unfinishedCount() const { return jobs_.size() - finished_.size(); }
    // `update` applied to job `id` if it awaits its document, its time-out stopped first.
    template <class Update>
    Change updateAwaiting(std::int32_t id, Update update);
    void prune();

    const Limits limits_;
    mutable std::mutex lock_;
    Entries jobs_;
    std::set<std::int32_t> finished_;                            // the pruning order: lowest id first
    std::set<std::pair<SteadyTime, std::int32_t>> deadlines_;   // jobs awaiting a document, soonest first
    std::int32_t nextJobID_;
};

}  // namespace pavlune
