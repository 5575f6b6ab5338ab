#include "JobTable.h"

#include <charconv>
#include <limits>
#include <random>
#include <stdexcept>

namespace pavlune {

JobTable::JobTable(std::int32_t firstJobID) : JobTable(firstJobID, Limits{}) {}

JobTable::JobTable(std::int32_t firstJobID, Limits limits) : limits_(std::move(limits)), nextJobID_(firstJobID) {
    if (firstJobID < 1) throw std::invalid_argument("job ids start at 1 or more");
    if (!limits_.now) throw std::invalid_argument("the job table needs a clock");
}

std::int32_t JobTable::randomFirstJobID() {
    std::random_device source;
    return std::uniform_int_distribution<std::int32_t>(1, 1000)(source);
}

std::int32_t JobTable::takeID() {
    const std::int32_t id = nextJobID_;
    // Wrap to 1, never to 0 or a negative id.
    nextJobID_ = nextJobID_ == std::numeric_limits<std::int32_t>::max() ? 1 : nextJobID_ + 1;
    return id;
}

JobRecord JobTable::newJob(std::string name, std::string userName) {
    JobRecord record;
    {
        const std::lock_guard guard(lock_);
        record.id = takeID();
    }
    record.name = std::move(name);
    record.userName = std::move(userName);
    record.createdAt = std::chrono::system_clock::now();
    return record;
}

std::optional<JobRecord> JobTable::addWaitingJob(std::string name, std::string userName) {
    JobRecord record;
    record.name = std::move(name);
    record.userName = std::move(userName);
    record.createdAt = std::chrono::system_clock::now();
    const SteadyTime deadline = limits_.now() + limits_.multipleOperationTimeOut;

    const std::lock_guard guard(lock_);
    if (unfinishedCount() >= limits_.maxUnfinishedJobs) return std::nullopt;
    record.id = takeID();
    put(record, deadline);
    return record;
}

void JobTable::save(JobRecord record) {
    std::optional<SteadyTime> deadline;
    if (record.awaitsDocument()) deadline = limits_.now() + limits_.multipleOperationTimeOut;
    const std::lock_guard guard(lock_);
    put(std::move(record), deadline);
}

void JobTable::put(JobRecord record, std::optional<SteadyTime> deadline) {
    const std::int32_t id = record.id;
    const bool finished = record.isFinished();
    if (const auto existing = jobs_.find(id); existing != jobs_.end()) forget(existing);
    jobs_.emplace(id, Entry{.record = std::move(record), .deadline = finished ? std::nullopt : deadline});
    if (finished) {
        finished_.insert(id);
        prune();
    } else if (deadline) {
        deadlines_.emplace(*deadline, id);
    }
}

void JobTable::forget(Entries::iterator entry) {
    finished_.erase(entry->first);
    stopTimeOut(entry->second);
    jobs_.erase(entry);
}

void JobTable::stopTimeOut(Entry& entry) {
    if (entry.deadline) deadlines_.erase({*entry.deadline, entry.record.id});
    entry.deadline.reset();
}

void JobTable::prune() {
    // `finished_` is ordered by id, so its first entries are the ones to drop.
    while (finished_.size() > maxFinishedJobs) {
        jobs_.erase(*finished_.begin());
        finished_.erase(finished_.begin());
    }
}

template <class Update>
JobTable::Change JobTable::updateAwaiting(std::int32_t id, Update update) {
    const auto it = jobs_.find(id);
    if (it == jobs_.end()) return {};
    Entry& entry = it->second;
    if (!entry.record.awaitsDocument()) return {.found = Found::notAwaiting, .job = entry.record};
    stopTimeOut(entry);
    update(entry);
    return {.found = Found::awaitingDocument, .job = entry.record};
}

JobTable::Change JobTable::claim(std::int32_t id) {
    const std::lock_guard guard(lock_);
    return updateAwaiting(id, [](Entry& entry) { entry.record.state = IPPJobState::processing; });
}

JobTable::Change JobTable::renew(std::int32_t id) {
    const SteadyTime deadline = limits_.now() + limits_.multipleOperationTimeOut;
    const std::lock_guard guard(lock_);
    return updateAwaiting(id, [&](Entry& entry) {
        entry.deadline = deadline;
        deadlines_.emplace(deadline, id);
    });
}

JobTable::Change JobTable::cancel(std::int32_t id) {
    const auto now = std::chrono::system_clock::now();
    const std::lock_guard guard(lock_);
    const auto it = jobs_.find(id);
    if (it == jobs_.end()) return {};
    if (!it->second.record.awaitsDocument()) return {.found = Found::notAwaiting, .job = it->second.record};
    JobRecord record = it->second.record;
    record.state = IPPJobState::canceled;
    record.stateReason = JobStateReason::canceledByUser;
    record.completedAt = now;
    put(record, std::nullopt);  // may prune the job itself when its id is the lowest finished one
    return {.found = Found::awaitingDocument, .job = std::move(record)};
}

std::vector<std::int32_t> JobTable::expireOverdue() {
    const SteadyTime steadyNow = limits_.now();
    const auto now = std::chrono::system_clock::now();
    std::vector<std::int32_t> expired;
    const std::lock_guard guard(lock_);
    while (!deadlines_.empty() && deadlines_.begin()->first <= steadyNow) {
        const std::int32_t id = deadlines_.begin()->second;
        deadlines_.erase(deadlines_.begin());
        Entry& entry = jobs_.at(id);
        entry.deadline.reset();
        entry.record.state = IPPJobState::aborted;
        entry.record.stateReason = JobStateReason::abortedBySystem;
        entry.record.completedAt = now;
        finished_.insert(id);
        expired.push_back(id);
    }
    prune();
    return expired;
}

std::optional<JobRecord> JobTable::find(std::int32_t id) const {
    const std::lock_guard guard(lock_);
    const auto it = jobs_.find(id);
    if (it == jobs_.end()) return std::nullopt;
    return it->second.record;
}

std::optional<std::int32_t> JobTable::requestedJobID(std::optional<std::int32_t> jobID,
                                                     std::optional<std::string_view> jobURI) {
    if (jobID) return jobID;
    if (jobURI) return jobIDFromURI(*jobURI);
    return std::nullopt;
}

std::optional<JobRecord> JobTable::findJob(std::optional<std::int32_t> jobID,
                                           std::optional<std::string_view> jobURI) const {
    const auto id = requestedJobID(jobID, jobURI);
    return id ? find(*id) : std::nullopt;
}

std::optional<std::int32_t> JobTable::jobIDFromURI(std::string_view uri) {
    while (!uri.empty() && uri.back() == '/') uri.remove_suffix(1);
    if (uri.empty()) return std::nullopt;
    std::string_view piece = uri.substr(uri.find_last_of('/') + 1);  // npos + 1 == 0

    // from_chars takes a leading "-" but not "+"; a "+" may not be followed by another sign.
    if (piece.starts_with('+')) {
        piece.remove_prefix(1);
        if (piece.starts_with('-')) return std::nullopt;
    }
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value, 10);
    if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

std::vector<JobRecord> JobTable::jobs() const {
    return jobs([](const JobRecord&) { return true; }, std::numeric_limits<std::size_t>::max());
}

std::vector<JobRecord> JobTable::jobs(const std::function<bool(const JobRecord&)>& keep, std::size_t limit) const {
    std::vector<JobRecord> selected;
    const std::lock_guard guard(lock_);
    for (auto it = jobs_.begin(); it != jobs_.end() && selected.size() < limit; ++it) {
        if (keep(it->second.record)) selected.push_back(it->second.record);
    }
    return selected;
}

std::size_t JobTable::waitingJobCount() const {
    const std::lock_guard guard(lock_);
    return unfinishedCount();
}

std::int32_t JobTable::nextJobID() const {
    const std::lock_guard guard(lock_);
    return nextJobID_;
}

}  // namespace pavlune
