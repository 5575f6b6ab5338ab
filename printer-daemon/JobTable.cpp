#include "JobTable.h"

#include <charconv>
#include <limits>
#include <random>
#include <stdexcept>

namespace pavlune {

JobTable::JobTable(std::int32_t firstJobID) : nextJobID_(firstJobID) {
    if (firstJobID < 1) throw std::invalid_argument("job ids start at 1 or more");
}

std::int32_t JobTable::randomFirstJobID() {
    std::random_device source;
    return std::uniform_int_distribution<std::int32_t>(1, 1000)(source);
}

JobRecord JobTable::newJob(std::string name, std::string userName) {
    JobRecord record;
    {
        const std::lock_guard guard(lock_);
        record.id = nextJobID_;
        // Wrap to 1, never to 0 or a negative id.
        nextJobID_ = nextJobID_ == std::numeric_limits<std::int32_t>::max() ? 1 : nextJobID_ + 1;
    }
    record.name = std::move(name);
    record.userName = std::move(userName);
    record.createdAt = std::chrono::system_clock::now();
    return record;
}

void JobTable::save(JobRecord record) {
    const std::lock_guard guard(lock_);
    const std::int32_t id = record.id;
    jobs_.insert_or_assign(id, std::move(record));

    std::size_t finished = 0;
    for (const auto& entry : jobs_) {
        if (entry.second.isFinished()) ++finished;
    }
    // The map is ordered by id, so the first finished entries are the ones to drop.
    for (auto it = jobs_.begin(); finished > maxFinishedJobs && it != jobs_.end();) {
        if (it->second.isFinished()) {
            it = jobs_.erase(it);
            --finished;
        } else {
            ++it;
        }
    }
}

std::optional<JobRecord> JobTable::find(std::int32_t id) const {
    const std::lock_guard guard(lock_);
    const auto it = jobs_.find(id);
    if (it == jobs_.end()) return std::nullopt;
    return it->second;
}

std::optional<JobRecord> JobTable::findJob(std::optional<std::int32_t> jobID,
                                           std::optional<std::string_view> jobURI) const {
    if (jobID) return find(*jobID);
    if (jobURI) {
        if (const auto fromURI = jobIDFromURI(*jobURI)) return find(*fromURI);
    }
    return std::nullopt;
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
    const std::lock_guard guard(lock_);
    std::vector<JobRecord> copy;
    copy.reserve(jobs_.size());
    for (const auto& entry : jobs_) copy.push_back(entry.second);
    return copy;
}

std::size_t JobTable::waitingJobCount() const {
    const std::lock_guard guard(lock_);
    std::size_t count = 0;
    for (const auto& entry : jobs_) {
        if (!entry.second.isFinished()) ++count;
    }
    return count;
}

std::int32_t JobTable::nextJobID() const {
    const std::lock_guard guard(lock_);
    return nextJobID_;
}

}  // namespace pavlune
