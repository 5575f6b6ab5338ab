#include "PrinterService.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <system_error>

#include "IPPEncoder.h"
#include "IPPOperation.h"
#include "IPPTime.h"
#include "JobLog.h"
#include "RequestChecks.h"

namespace pavlune {

namespace {

constexpr auto operationGroup = IPPGroupTag::operation;

// Answers are in IPP 1.1 to a 1.x request, in 2.0 to any other.
std::uint8_t answerMajorVersion(const IPPMessage& request) { return request.versionMajor == 1 ? 1 : 2; }
std::uint8_t answerMinorVersion(const IPPMessage& request) { return request.versionMajor == 1 ? 1 : 0; }

std::vector<std::uint8_t> encodedGroup(const IPPAttributeGroup& group) {
    std::vector<std::uint8_t> bytes{rawValue(group.tag)};
    for (const IPPAttribute& attribute : group.attributes) IPPEncoder::appendAttribute(bytes, attribute);
    return bytes;
}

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
                               JobStoredCallback onJobStored, std::int32_t firstJobID, UserLookup users,
                               JobTable::Limits limits)
    : configuration_(std::move(configuration)),
      store_(store),
      log_(log),
      onJobStored_(std::move(onJobStored)),
      users_(std::move(users)),
      startedAt_(std::chrono::system_clock::now()),
      printerURI_(DaemonConfiguration::publicDeviceURI(configuration_.port)),
      jobAttributes_(printerURI_, configuration_.port, startedAt_),
      jobs_(firstJobID, std::move(limits)),
      encodedOperationGroup_(encodedGroup(responseOperationGroup())),
      encodedPrinterAttributes_(printerURI_, configuration_.printerUUID, true, multipleOperationTimeOut()) {}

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
        // Jobs whose document is overdue are settled before the request sees the table.
        logExpiredJobs(jobs_.expireOverdue());
        return dispatch(request);
    } catch (const std::exception& error) {
        // Only an exhausted system gets here; the client is answered.
        log_.write(logFileName, "IPP request failed", &error);
        return response(request.message, IPPStatus::serverErrorInternalError);
    }
}

std::optional<std::vector<std::uint8_t>> PrinterService::answerAtOnce(const IPPServerRequest& request) {
    // Jobs whose document is overdue are settled (and logged) by the next handle(); until then
    // they still count as queued here.
    const IPPMessage& message = request.message;
    if (message.operation() != IPPOperation::getPrinterAttributes) return std::nullopt;
    try {
        if (!RequestChecks::isSupportedVersion(message) || RequestChecks::validateRequest(message)) return std::nullopt;
        // The same bytes getPrinterAttributes() would give, encoded.
        std::vector<std::uint8_t> bytes;
        bytes.reserve(4096);
        IPPEncoder::appendHeader(bytes, answerMajorVersion(message), answerMinorVersion(message),
                                 rawValue(IPPStatus::successfulOk), message.requestID);
        bytes.insert(bytes.end(), encodedOperationGroup_.begin(), encodedOperationGroup_.end());
        bytes.push_back(rawValue(IPPGroupTag::printer));
        encodedPrinterAttributes_.append(bytes, message.attribute("requested-attributes", operationGroup), upTime(),
                                         queuedJobCount());
        bytes.push_back(rawValue(IPPGroupTag::endOfAttributes));
        return bytes;
    } catch (const std::exception&) {
        return std::nullopt;  // handle() answers, and logs
    }
}

void PrinterService::logExpiredJobs(const std::vector<std::int32_t>& ids) {
    if (ids.empty()) return;
    const std::string within = " aborted: no document within " +
                               std::to_string(jobs_.limits().multipleOperationTimeOut.count()) + " seconds";
    for (const std::int32_t id : ids) log_.write(logFileName, "Job " + std::to_string(id) + within);
}

void PrinterService::answerUndelivered(const IPPServerRequest& request, const IPPMessage& response) {
    try {
        const auto operation = request.message.operation();
        if (operation != IPPOperation::printJob && operation != IPPOperation::createJob &&
            operation != IPPOperation::sendDocument) {
            return;
        }
        if (response.code != rawValue(IPPStatus::successfulOk)) return;
        if (const auto jobID = response.integer("job-id", IPPGroupTag::job)) abortUndelivered(*jobID);
    } catch (const std::exception& error) {
        log_.write(logFileName, "Cannot abort a job whose answer was not delivered", &error);
    }
}

void PrinterService::abortUndelivered(std::int32_t jobID) {
    // A job still waiting for its document (a lost Create-Job answer) is claimed, so that no
    // request acts on it meanwhile; a stored one is finished, and no request changes it.
    JobTable::Change change = jobs_.claim(jobID);
    const bool stored = change.found == JobTable::Found::notAwaiting && change.job.state == IPPJobState::completed;
    if (change.found != JobTable::Found::awaitingDocument && !stored) return;
    JobRecord& job = change.job;
    const std::string id = std::to_string(job.id);
    if (job.storedJobID) {
        const auto uid = uidForUser(job.userName);
        if (!uid || !store_.remove(*job.storedJobID, *uid)) {
            // Finished by its owner already, or the store logged why it could not go.
            log_.write(logFileName, "Job " + id + " was not removed from the spool");
        }
        job.storedJobID.reset();
    }
    job.state = IPPJobState::aborted;
    job.stateReason = JobStateReason::canceledBySystem;
    job.completedAt = std::chrono::system_clock::now();
    jobs_.save(job);
    log_.write(logFileName, "Job " + id + " aborted: its client went away before the answer");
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
        .versionMajor = answerMajorVersion(request),
        .versionMinor = answerMinorVersion(request),
        .code = rawValue(status),
        .requestID = request.requestID,
        .groups = {},
    };
    answer.groups.reserve(1 + extraGroups.size());
    answer.groups.push_back(responseOperationGroup());
    for (auto& group : extraGroups) answer.groups.push_back(std::move(group));
    return answer;
}

IPPAttributeGroup PrinterService::responseOperationGroup() {
    return IPPAttributeGroup{
        .tag = IPPGroupTag::operation,
        .attributes = {IPPAttribute::charset("attributes-charset", "utf-8"),
                       IPPAttribute::language("attributes-natural-language", "ja")},
    };
}

std::int32_t PrinterService::queuedJobCount() const {
    return static_cast<std::int32_t>(
        std::min<std::size_t>(jobs_.waitingJobCount(), std::numeric_limits<std::int32_t>::max()));
}

std::int32_t PrinterService::multipleOperationTimeOut() const {
    return static_cast<std::int32_t>(std::min<std::int64_t>(jobs_.limits().multipleOperationTimeOut.count(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// Jobs

// The job's name and its user's name, as a new job takes them from the request.
std::pair<std::string, std::string> PrinterService::jobNames(const IPPMessage& request) const {
    auto name = request.string("job-name", operationGroup);
    if (!name) name = request.string("document-name", operationGroup);
    return {std::move(name).value_or(""), request.string("requesting-user-name", operationGroup).value_or("")};
}

std::optional<std::int32_t> PrinterService::requestedJobID(const IPPMessage& request) const {
    const auto jobURI = request.string("job-uri", operationGroup);
    return JobTable::requestedJobID(request.integer("job-id", operationGroup),
                                    jobURI ? std::optional<std::string_view>(*jobURI) : std::nullopt);
}

std::optional<JobRecord> PrinterService::findJob(const IPPMessage& request) const {
    const auto id = requestedJobID(request);
    return id ? jobs_.find(*id) : std::nullopt;
}

IPPAttributeGroup PrinterService::shortGroup(const JobRecord& job) const {
    return jobAttributes_.group(job, false, std::chrono::system_clock::now());
}

std::optional<std::uint32_t> PrinterService::uidForUser(const std::string& userName) const {
    // An empty name, or one the C user database would cut at a NUL, names no one.
    if (userName.empty() || userName.find('\0') != std::string::npos) return std::nullopt;
    return users_(userName);
}

bool PrinterService::finalize(JobRecord& job, const DocumentPath& document) {
    job.completedAt = std::chrono::system_clock::now();
    const std::string id = std::to_string(job.id);

    if (!document) {
        job.state = IPPJobState::aborted;
        job.stateReason = JobStateReason::documentFormatError;
        log_.write(logFileName, "Job " + id + " has no document; aborted");
        return true;
    }

    const auto uid = uidForUser(job.userName);
    if (!uid) {
        job.state = IPPJobState::aborted;
        job.stateReason = JobStateReason::canceledBySystem;
        log_.write(logFileName, "Job " + id + " aborted: unknown requesting user");
        return true;
    }

    ReceivedJob stored;
    try {
        stored = store_.store(*document, job.id, job.name, job.userName, *uid);
    } catch (const std::exception& error) {
        // A full disk, for one: nothing of the job is kept, and the client keeps its copy.
        log_.write(logFileName, "Job " + id + " could not be stored", &error);
        return false;
    }

    job.storedJobID = stored.id;
    job.state = IPPJobState::completed;
    job.stateReason = JobStateReason::completedSuccessfully;
    writeJobLine(log_, logFileName,
                 "Job " + id + " stored as " + stored.id + " for uid=" + std::to_string(*uid) +
                     " bytes=" + std::to_string(stored.documentBytes));
    // The owner's application hears of the job while the client still waits for the answer.
    // The job is in the spool whatever happens here: answering a failure would make the client
    // send it again.
    if (!onJobStored_) return true;
    try {
        onJobStored_(stored);
    } catch (const std::exception& error) {
        log_.write(logFileName, "Cannot announce job " + stored.id, &error);
    }
    return true;
}

bool PrinterService::settleClaimed(JobRecord& job, const DocumentPath& document) {
    bool settled = false;
    try {
        settled = finalize(job, document);
    } catch (...) {
        // Left `processing`, the job would hold its place in the table for good.
        if (!job.isFinished()) {
            job.state = IPPJobState::aborted;
            job.stateReason = JobStateReason::canceledBySystem;
            job.completedAt = std::chrono::system_clock::now();
        }
        jobs_.save(job);
        throw;
    }
    if (!settled) {
        // The client sends the document again; until then the job waits, its time-out restarted.
        job.state = IPPJobState::pending;
        job.completedAt.reset();
    }
    jobs_.save(job);
    return settled;
}

// Operations that make or change jobs

IPPMessage PrinterService::printJob(const IPPMessage& request, const DocumentPath& document) {
    if (const auto refused = RequestChecks::checkDocumentFormat(request)) return response(request, *refused);
    if (const auto refused = RequestChecks::checkCompression(request)) return response(request, *refused);
    // Nobody knows the job's id before the answer, so nothing can race for it: it enters the
    // table settled. A full table never refuses it, since it does not wait.
    auto [name, userName] = jobNames(request);
    JobRecord job = jobs_.newJob(std::move(name), std::move(userName));
    if (!finalize(job, document)) return response(request, IPPStatus::serverErrorTemporaryError);
    jobs_.save(job);
    return response(request, IPPStatus::successfulOk, {shortGroup(job)});
}

IPPMessage PrinterService::validateJob(const IPPMessage& request) {
    if (const auto refused = RequestChecks::checkDocumentFormat(request)) return response(request, *refused);
    if (const auto refused = RequestChecks::checkCompression(request)) return response(request, *refused);
    return response(request, IPPStatus::successfulOk);
}

IPPMessage PrinterService::createJob(const IPPMessage& request) {
    auto [name, userName] = jobNames(request);
    const auto job = jobs_.addWaitingJob(std::move(name), std::move(userName));
    // Too many jobs wait for their documents: the client may try again once some have come
    // or timed out.
    if (!job) return response(request, IPPStatus::serverErrorBusy);
    return response(request, IPPStatus::successfulOk, {shortGroup(*job)});
}

IPPMessage PrinterService::sendDocument(const IPPMessage& request, const DocumentPath& document) {
    if (const auto refused = RequestChecks::checkDocumentFormat(request)) return response(request, *refused);
    if (const auto refused = RequestChecks::checkCompression(request)) return response(request, *refused);
    const auto id = requestedJobID(request);
    const auto lastDocument = request.boolean("last-document", operationGroup);
    if (!id || !lastDocument) {
        // Refused whatever the job's state; which status depends on the job.
        const auto job = id ? jobs_.find(*id) : std::nullopt;
        if (!job) return response(request, IPPStatus::clientErrorNotFound);
        if (!job->awaitsDocument()) return response(request, IPPStatus::clientErrorNotPossible);
        return response(request, IPPStatus::clientErrorBadRequest);
    }

    // An empty upload, or one whose size cannot be read, is no document.
    bool hasContent = false;
    if (document) {
        std::error_code error;
        const auto size = std::filesystem::file_size(*document, error);
        hasContent = !error && size > 0;
    }

    // One document per job: only the request that claims the waiting job stores its document (or
    // aborts it, for a last request without one); a job that has it, or was settled otherwise,
    // takes no more. A request with nothing to store only restarts the job's time-out.
    const bool settles = hasContent || *lastDocument;
    auto change = settles ? jobs_.claim(*id) : jobs_.renew(*id);
    if (change.found == JobTable::Found::none) return response(request, IPPStatus::clientErrorNotFound);
    if (change.found == JobTable::Found::notAwaiting) return response(request, IPPStatus::clientErrorNotPossible);
    if (settles && !settleClaimed(change.job, hasContent ? document : std::nullopt)) {
        return response(request, IPPStatus::serverErrorTemporaryError);
    }
    return response(request, IPPStatus::successfulOk, {shortGroup(change.job)});
}

IPPMessage PrinterService::cancelJob(const IPPMessage& request) {
    const auto id = requestedJobID(request);
    const auto change = id ? jobs_.cancel(*id) : JobTable::Change{};
    if (change.found == JobTable::Found::none) return response(request, IPPStatus::clientErrorNotFound);
    // A job being stored cannot be called back: its document is on its way to the owner.
    if (change.found == JobTable::Found::notAwaiting) return response(request, IPPStatus::clientErrorNotPossible);
    return response(request, IPPStatus::successfulOk);
}

IPPMessage PrinterService::closeJob(const IPPMessage& request) {
    const auto id = requestedJobID(request);
    auto change = id ? jobs_.claim(*id) : JobTable::Change{};
    if (change.found == JobTable::Found::none) return response(request, IPPStatus::clientErrorNotFound);
    if (change.found == JobTable::Found::awaitingDocument) settleClaimed(change.job, std::nullopt);
    return response(request, IPPStatus::successfulOk, {shortGroup(change.job)});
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

    // A limit of 0 or below lists nothing; none, or a larger one, lists at most maxListedJobs.
    std::size_t count = maxListedJobs;
    if (limit) count = std::min(count, static_cast<std::size_t>(std::max(*limit, 0)));

    // The table selects under its lock, lowest id first, and copies only what is listed.
    const std::vector<JobRecord> listed = jobs_.jobs(
        [&](const JobRecord& job) {
            return job.isFinished() == completed && (!mine || (requester && job.userName == *requester));
        },
        count);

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
    auto attributes = PrinterAttributes::all(printerURI_, configuration_.printerUUID, upTime(), queuedJobCount(), true,
                                             multipleOperationTimeOut());
    return response(request, IPPStatus::successfulOk,
                    {IPPAttributeGroup{.tag = IPPGroupTag::printer,
                                       .attributes = PrinterAttributes::filter(attributes, requested)}});
}

}  // namespace pavlune
