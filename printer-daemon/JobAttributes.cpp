#include "JobAttributes.h"

#include <algorithm>
#include <utility>

#include "IPPTime.h"
#include "IPPValue.h"

namespace pavlune {

JobAttributes::JobAttributes(std::string printerURI, std::uint16_t port, TimePoint startedAt)
    : printerURI_(std::move(printerURI)),
      jobURIPrefix_("ipp://localhost:" + std::to_string(port) + "/jobs/"),
      startedAt_(startedAt) {}

std::string JobAttributes::jobURI(std::int32_t id) const { return jobURIPrefix_ + std::to_string(id); }

IPPAttributeGroup JobAttributes::group(const JobRecord& job, bool full, TimePoint now) const {
    IPPAttributeGroup group{.tag = IPPGroupTag::job, .attributes = {}};
    auto& attributes = group.attributes;
    attributes.push_back(IPPAttribute::uri("job-uri", jobURI(job.id)));
    attributes.push_back(IPPAttribute::integer("job-id", job.id));
    attributes.push_back(IPPAttribute::enumValue("job-state", rawValue(job.state)));
    attributes.push_back(IPPAttribute::keyword("job-state-reasons", job.stateReason));
    if (!full) return group;

    // A job still waiting for its document has neither been processed nor completed.
    const IPPValue settled = job.completedAt ? IPPValue::integer(ippSeconds(startedAt_, *job.completedAt))
                                             : IPPValue::outOfBand(IPPValueTag::noValue);
    attributes.push_back(IPPAttribute::uri("job-printer-uri", printerURI_));
    attributes.push_back(IPPAttribute::nameWithoutLanguage("job-name", job.name));
    attributes.push_back(IPPAttribute::nameWithoutLanguage("job-originating-user-name", job.userName));
    attributes.push_back(IPPAttribute::integer("job-printer-up-time", ippSeconds(startedAt_, now)));
    attributes.push_back(IPPAttribute::integer("time-at-creation", ippSeconds(startedAt_, job.createdAt)));
    attributes.emplace_back("time-at-processing", settled);
    attributes.emplace_back("time-at-completed", settled);
    return group;
}

IPPAttributeGroup JobAttributes::group(const JobRecord& job, const std::vector<std::string>& requested,
                                       TimePoint now) const {
    const auto named = [&](std::string_view name) {
        return std::find(requested.begin(), requested.end(), name) != requested.end();
    };
    IPPAttributeGroup whole = group(job, true, now);
    if (named("all") || named("job-description") || named("job-status")) return whole;
    std::erase_if(whole.attributes, [&](const IPPAttribute& attribute) { return !named(attribute.name); });
    return whole;
}

}  // namespace pavlune
