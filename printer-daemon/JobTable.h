#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "JobRecord.h"

namespace pavlune {

// The printer's jobs as IPP clients see them: memory only, lost with the process (the spool is
// the durable store). Ids run on from a first id and wrap to 1; finished jobs beyond the newest
// hundred are pruned by id. Every operation takes the table's own lock, calls nothing else
// while holding it, and hands out copies.
class JobTable {
public:
    static constexpr std::size_t maxFinishedJobs = 100;

    // `firstJobID` must be 1 or more; throws std::invalid_argument otherwise.
    explicit JobTable(std::int32_t firstJobID);
    JobTable(const JobTable&) = delete;
    JobTable& operator=(const JobTable&) = delete;

    // A first id drawn at random from 1 to 1,000, so ids differ from one start to the next.
    static std::int32_t randomFirstJobID();

    // Takes the next id and makes a pending record created now. The record is not in the table
    // until it is saved. Ids are not checked against the table: after a wrap a new job may take
    // a retained job's id, and saving it replaces that job.
    JobRecord newJob(std::string name, std::string userName);

    // Puts the record in under its id, replacing any with that id, then removes the finished
    // jobs with the lowest ids until at most `maxFinishedJobs` remain. Waiting jobs stay.
    void save(JobRecord record);

    // The job with that id, or none.
    std::optional<JobRecord> find(std::int32_t id) const;

    // How a request names its job: by "job-id" when the request has it as an integer (the URI is
    // then not consulted), otherwise by the number at the end of "job-uri".
    std::optional<JobRecord> findJob(std::optional<std::int32_t> jobID,
                                     std::optional<std::string_view> jobURI) const;

    // The decimal number (optional sign) of the last non-empty "/"-separated piece of a job URI.
    // What comes before it is not checked, so any URI ending in a job's number names it.
    static std::optional<std::int32_t> jobIDFromURI(std::string_view uri);

    // Every job, lowest id first.
    std::vector<JobRecord> jobs() const;

    // The number of jobs still waiting for their document.
    std::size_t waitingJobCount() const;

    // The id the next new job takes.
    std::int32_t nextJobID() const;

private:
    mutable std::mutex lock_;
    std::map<std::int32_t, JobRecord> jobs_;
    std::int32_t nextJobID_;
};

}  // namespace pavlune
