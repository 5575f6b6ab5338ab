#include "PrinterService.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <system_error>

#include "IPPOperation.h"
#include "IPPTime.h"
#include "PrinterAttributes.h"
#include "RequestChecks.h"

namespace pavlune {

namespace {

constexpr auto operationGroup = IPPGroupTag::operation;

// Compares the bytes of two texts in time that depends only on the longer length, never on where
// they differ. The accumulator is volatile so that the compiler cannot stop at the first
// difference; the lengths are folded in without a branch.
bool constantTimeEquals(std::string_view a, std::string_view b) noexcept {
    const std::size_t lengthBits = a.size() ^ b.size();
    // 1 when the lengths differ, 0 when they are equal.
    constexpr unsigned topBit = sizeof(std::size_t) * CHAR_BIT - 1;
    volatile unsigned char difference =
        static_cast<unsigned char>((lengthBits | (std::size_t{0} - lengthBits)) >> topBit);
    const std::size_t longer = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < longer; ++i) {
        const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
        const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
        difference = static_cast<unsigned char>(difference | (x ^ y));
    }
    return difference == 0;
}

}  // namespace

PrinterService::PrinterService(DaemonConfiguration configuration, JobStore& store, DiagnosticLog& log,
                               JobStoredCallback onJobStored, std::int32_t firstJobID, UserLookup users)
    : configuration_(std::move(configuration)),
      store_(store),
      log_(log),
      onJobStored_(std::move(onJobStored)),
      users_(std::move(users)),
      startedAt_(std::chrono::system_clock::now()),
      printerURI_(DaemonConfiguration::publicDeviceURI(configuration_.port)),
      jobAttributes_(printerURI_, configuration_.port, startedAt_),
      jobs_(firstJobID) {}

bool PrinterService::requiresAuthentication(std::uint16_t operation) {
    return operation != rawValue(IPPOperation::getPrinterAttributes);
}

bool PrinterService::authenticate(const std::string& user, const std::string& password) {
    const bool userMatches = constantTimeEquals(user, configuration_.authUser);
    const bool secretMatches = constantTimeEquals(password, configuration_.authSecret);
    return (static_cast<unsigned>(userMatches) & static_cast<unsigned>(secretMatches)) != 0;
}

bool PrinterService::acceptsDocument(std::uint16_t operation) {
    return operation == rawValue(IPPOperation::printJob) || operation == rawValue(IPPOperation::sendDocument);
}

std::int32_t PrinterService::upTime() const { return ippSeconds(startedAt_, std::chrono::system_clock::now()); }

IPPMessage PrinterService::handle(const IPPServerRequest& request) {
    try {
        return dispatch(request);
    } catch (const std::exception& error) {
        // Only an exhausted system gets here; the client is answered.
        log_.write(logFileName, "IPP request failed", &error);
        return response(request.message, IPPStatus::serverErrorInternalError);
    }
}

IPPMessage PrinterService::dispatch(const IPPServerRequest& request) {
    const IPPMessage& message = request.message;
    if (!RequestChecks::isSupportedVersion(message)) {
        return response(message, IPPStatus::serverErrorVersionNotSupported);
    }
    if (const auto refused = RequestChecks::validateRequest(message)) return response(message, *refused);

    const auto operation = message.operation();
    if (!operation) return response(message, IPPStatus::serverErrorOperationNotSupported);
    switch (*operation) {
    case IPPOperation::printJob:
        return printJob(message, request.documentURL);
    case IPPOperation::validateJob:
        return validateJob(message);
    case IPPOperation::createJob:
        return createJob(message);
    case IPPOperation::sendDocument:
        return sendDocument(message, request.documentURL);
    case IPPOperation::cancelJob:
        return cancelJob(message);
    case IPPOperation::getJobAttributes:
        return getJobAttributes(message);
    case IPPOperation::getJobs:
        return getJobs(message);
    case IPPOperation::getPrinterAttributes:
        return getPrinterAttributes(message);
    case IPPOperation::closeJob:
        return closeJob(message);
    }
    return response(message, IPPStatus::serverErrorOperationNotSupported);
}

IPPMessage PrinterService::response(const IPPMessage& request, IPPStatus status,
                                    std::vector<IPPAttributeGroup> extraGroups) const {
    IPPMessage answer{
        .versionMajor = static_cast<std::uint8_t>(request.versionMajor == 1 ? 1 : 2),
        .versionMinor = static_cast<std::uint8_t>(request.versionMajor == 1 ? 1 : 0),
        .code = rawValue(status),
        .requestID = request.requestID,
        .groups = {},
    };
    answer.groups.reserve(1 + extraGroups.size());
    answer.groups.push_back(IPPAttributeGroup{
        .tag = IPPGroupTag::operation,
        .attributes = {IPPAttribute::charset("attributes-charset", "utf-8"),
                       IPPAttribute::language("attributes-natural-language", "ja")},
    });
    for (auto& group : extraGroups) answer.groups.push_back(std::move(group));
    return answer;
}

// Jobs

JobRecord PrinterService::newJob(const IPPMessage& request) {
    auto name = request.string("job-name", operationGroup);
    if (!name) name = request.string("document-name", operationGroup);
    std::string userName = request.string("requesting-user-name", operationGroup).value_or("");
    return jobs_.newJob(std::move(name).value_or(""), std::move(userName));
}

std::optional<JobRecord> PrinterService::findJob(const IPPMessage& request) const {
    const auto jobURI = request.string("job-uri", operationGroup);
    return jobs_.findJob(request.integer("job-id", operationGroup),
                         jobURI ? std::optional<std::string_view>(*jobURI) : std::nullopt);
}

IPPAttributeGroup PrinterService::shortGroup(const JobRecord& job) const {
    return jobAttributes_.group(job, false, std::chrono::system_clock::now());
}

std::optional<std::uint32_t> PrinterService::uidForUser(const std::string& userName) const {
    // An empty name, or one the C user database would cut at a NUL, names no one.
    if (userName.empty() || userName.find('\0') != std::string::npos) return std::nullopt;
    return users_(userName);
}

void PrinterService::finalize(JobRecord& job, const DocumentPath& document) {
    job.completedAt = std::chrono::system_clock::now();
    const std::string id = std::to_string(job.id);

    if (!document) {
        job.state = IPPJobState::aborted;
        job.stateReason = JobStateReason::documentFormatError;
        log_.write(logFileName, "Job " + id + " has no document; aborted");
        return;
    }

    const auto uid = uidForUser(job.userName);
    if (!uid) {
        job.state = IPPJobState::aborted;
        job.stateReason = JobStateReason::canceledBySystem;
        log_.write(logFileName, "Job " + id + " aborted: unknown requesting user");
        return;
    }

    ReceivedJob stored;
    try {
        stored = store_.store(*document, job.id, job.name, job.userName, *uid);
    } catch (const std::exception& error) {
        job.state = IPPJobState::aborted;
        job.stateReason = JobStateReason::canceledBySystem;
        log_.write(logFileName, "Job " + id + " could not be stored", &error);
        return;
    }

    job.storedJobID = stored.id;
    job.state = IPPJobState::completed;
    job.stateReason = JobStateReason::completedSuccessfully;
    log_.write(logFileName, "Job " + id + " stored as " + stored.id + " for uid=" + std::to_string(*uid) +
                                " bytes=" + std::to_string(stored.documentBytes));
    // The owner's application hears of the job while the client still waits for the answer.
    // The job is in the spool whatever happens here: answering a failure would make the client
    // send it again.
    if (!onJobStored_) return;
    try {
        onJobStored_(stored);
    } catch (const std::exception& error) {
        log_.write(logFileName, "Cannot announce job " + stored.id, &error);
    }
}

// Operations that make or change jobs

IPPMessage PrinterService::printJob(const IPPMessage& request, const DocumentPath& document) {
    if (const auto refused = RequestChecks::checkDocumentFormat(request)) return response(request, *refused);
    if (const auto refused = RequestChecks::checkCompression(request)) return response(request, *refused);
    JobRecord job = newJob(request);
    finalize(job, document);
    jobs_.save(job);
    return response(request, IPPStatus::successfulOk, {shortGroup(job)});
}

IPPMessage PrinterService::validateJob(const IPPMessage& request) {
    if (const auto refused = RequestChecks::checkDocumentFormat(request)) return response(request, *refused);
    if (const auto refused = RequestChecks::checkCompression(request)) return response(request, *refused);
    return response(request, IPPStatus::successfulOk);
}

IPPMessage PrinterService::createJob(const IPPMessage& request) {
    const JobRecord job = newJob(request);
    jobs_.save(job);
    return response(request, IPPStatus::successfulOk, {shortGroup(job)});
}

IPPMessage PrinterService::sendDocument(const IPPMessage& request, const DocumentPath& document) {
    if (const auto refused = RequestChecks::checkDocumentFormat(request)) return response(request, *refused);
    if (const auto refused = RequestChecks::checkCompression(request)) return response(request, *refused);
    auto job = findJob(request);
    if (!job) return response(request, IPPStatus::clientErrorNotFound);
    // One document per job: a job that has it, or was settled otherwise, takes no more.
    if (job->state != IPPJobState::pending && job->state != IPPJobState::pendingHeld) {
        return response(request, IPPStatus::clientErrorNotPossible);
    }

    // An empty upload, or one whose size cannot be read, is no document.
    bool hasContent = false;
    if (document) {
        std::error_code error;
        const auto size = std::filesystem::file_size(*document, error);
        hasContent = !error && size > 0;
    }
    const auto lastDocument = request.boolean("last-document", operationGroup);
    if (!lastDocument) return response(request, IPPStatus::clientErrorBadRequest);

    if (hasContent) {
        finalize(*job, document);
    } else if (*lastDocument) {
        finalize(*job, std::nullopt);
    }
    jobs_.save(*job);
    return response(request, IPPStatus::successfulOk, {shortGroup(*job)});
}

IPPMessage PrinterService::cancelJob(const IPPMessage& request) {
    auto job = findJob(request);
    if (!job) return response(request, IPPStatus::clientErrorNotFound);
    if (job->isFinished()) return response(request, IPPStatus::clientErrorNotPossible);
    job->state = IPPJobState::canceled;
    job->stateReason = JobStateReason::canceledByUser;
    job->completedAt = std::chrono::system_clock::now();
    jobs_.save(*job);
    return response(request, IPPStatus::successfulOk);
}

IPPMessage PrinterService::closeJob(const IPPMessage& request) {
    auto job = findJob(request);
    if (!job) return response(request, IPPStatus::clientErrorNotFound);
    if (job->state == IPPJobState::pending || job->state == IPPJobState::pendingHeld) {
        finalize(*job, std::nullopt);
        jobs_.save(*job);
    }
    return response(request, IPPStatus::successfulOk, {shortGroup(*job)});
}

// Operations that only report

IPPMessage PrinterService::getJobAttributes(const IPPMessage& request) {
    const auto job = findJob(request);
    if (!job) return response(request, IPPStatus::clientErrorNotFound);
    const auto requested = RequestChecks::requestedAttributes(request).value_or(std::vector<std::string>{"all"});
    return response(request, IPPStatus::successfulOk,
                    {jobAttributes_.group(*job, requested, std::chrono::system_clock::now())});
}

IPPMessage PrinterService::getJobs(const IPPMessage& request) {
    const bool completed = request.string("which-jobs", operationGroup).value_or("not-completed") == "completed";
    const auto limit = request.integer("limit", operationGroup);
    const bool mine = request.boolean("my-jobs", operationGroup).value_or(false);
    const auto requester = request.string("requesting-user-name", operationGroup);

    // The table hands out a copy, lowest id first; the filtering happens outside its lock.
    std::vector<JobRecord> listed = jobs_.jobs();
    std::erase_if(listed, [&](const JobRecord& job) {
        if (job.isFinished() != completed) return true;
        return mine && (!requester || job.userName != *requester);
    });
    std::ranges::sort(listed, {}, &JobRecord::id);
    // A limit of 0 or below lists nothing.
    if (limit) listed.resize(std::min(listed.size(), static_cast<std::size_t>(std::max(*limit, 0))));

    const auto requested =
        RequestChecks::requestedAttributes(request).value_or(std::vector<std::string>{"job-id", "job-uri"});
    const auto now = std::chrono::system_clock::now();
    std::vector<IPPAttributeGroup> groups;
    groups.reserve(listed.size());
    for (const JobRecord& job : listed) groups.push_back(jobAttributes_.group(job, requested, now));
    return response(request, IPPStatus::successfulOk, std::move(groups));
}

IPPMessage PrinterService::getPrinterAttributes(const IPPMessage& request) {
    const auto requested = RequestChecks::requestedAttributes(request);
    const auto queued = static_cast<std::int32_t>(
        std::min<std::size_t>(jobs_.waitingJobCount(), std::numeric_limits<std::int32_t>::max()));
    auto attributes = PrinterAttributes::all(printerURI_, configuration_.printerUUID, upTime(), queued, true);
    return response(request, IPPStatus::successfulOk,
                    {IPPAttributeGroup{.tag = IPPGroupTag::printer,
                                       .attributes = PrinterAttributes::filter(attributes, requested)}});
}

}  // namespace pavlune
