#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "IPPAttributeGroup.h"
#include "JobRecord.h"

namespace pavlune {

// A job as IPP clients see it: the job attribute group of a JobRecord, whole, short (the four
// attributes every job-creating answer carries) or as "requested-attributes" selects. Times are
// IPP times counted from the printer's start. Holds no mutable state.
class JobAttributes {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    static constexpr std::size_t shortCount = 4;  // "job-uri", "job-id", "job-state", "job-state-reasons"
    static constexpr std::size_t fullCount = 11;

    // `printerURI` is the printer's own URI, reported as "job-printer-uri"; `port` is the one it
    // names, for the job URIs.
    JobAttributes(std::string printerURI, std::uint16_t port, TimePoint startedAt);

    // "ipp://localhost:<port>/jobs/<id>": job URIs lie beside the printer's resource, not under it.
    std::string jobURI(std::int32_t id) const;

    // The whole group, or its first four attributes when `full` is false. `now` gives
    // "job-printer-up-time".
    IPPAttributeGroup group(const JobRecord& job, bool full, TimePoint now) const;

    // The whole group for "all", "job-description" or "job-status" among the names; otherwise the
    // attributes named exactly, in the group's order. "job-template" names nothing here; no names
    // give an empty group.
    IPPAttributeGroup group(const JobRecord& job, const std::vector<std::string>& requested, TimePoint now) const;

private:
    std::string printerURI_;
    std::string jobURIPrefix_;
    TimePoint startedAt_;
};

}  // namespace pavlune
