#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DaemonConfiguration.h"
#include "DiagnosticLog.h"
#include "IPPRequestHandler.h"
#include "IPPStatus.h"
#include "JobAttributes.h"
#include "JobRecord.h"
#include "JobStore.h"
#include "JobTable.h"
#include "PrinterAttributes.h"
#include "ReceivedJob.h"
#include "UserDirectory.h"

namespace pavlune {

// The daemon's printer: the one IPP request handler behind the IPP server. It says which
// operations need the printer's Basic credentials and compares them, answers the nine operations
// it supports, and turns every received document into a spooled job of a local user, whom it
// finds from "requesting-user-name". A job is settled the moment its document is stored, so every
// job a client sees is either waiting for its document or finished.
//
// handle() may be called for several connections at once: the job table has its own lock, every
// check-and-change of a job is one step of the table (a Send-Document claims its job before it
// stores the document, so only one stores it), and neither that lock nor any other is held across
// the spool's file work, a log write or the job-stored callback.
class PrinterService final : public IPPRequestHandler {
public:
    // Told of every job whose document was stored, before the IPP answer is returned. Called on
    // the request's thread with no lock held; it must not throw and should be quick.
    using JobStoredCallback = std::function<void(const ReceivedJob&)>;

    static constexpr std::string_view logFileName = "printerd.log";

    // Get-Jobs lists at most this many jobs, whatever "limit" says, so one answer stays small.
    static constexpr std::size_t maxListedJobs = 100;

    // `store` and `log` must outlive the service. The first job id is drawn at random from 1 to
    // 1,000 unless given; `users` maps owners' login names to user ids; `limits` bound the job
    // table and time out jobs that wait for their document.
    PrinterService(DaemonConfiguration configuration, JobStore& store, DiagnosticLog& log,
                   JobStoredCallback onJobStored, std::int32_t firstJobID = JobTable::randomFirstJobID(),
                   UserLookup users = systemUserID, JobTable::Limits limits = {});
    PrinterService(const PrinterService&) = delete;
    PrinterService& operator=(const PrinterService&) = delete;

    // Every operation but Get-Printer-Attributes, unknown ones included.
    bool requiresAuthentication(std::uint16_t operation) override;
    // Both comparisons always run, in time that depends only on the lengths.
    bool authenticate(const std::string& user, const std::string& password) override;
    // Print-Job and Send-Document.
    bool acceptsDocument(std::uint16_t operation) override;
    // Never throws: every failure is a status in the answer.
    IPPMessage handle(const IPPServerRequest& request) override;
    // Get-Printer-Attributes, which reads only memory, from attributes encoded when the service
    // was made; every other operation, and a request that is refused, goes to handle().
    std::optional<std::vector<std::uint8_t>> answerAtOnce(const IPPServerRequest& request) override;
    // A job that Print-Job, Create-Job or Send-Document made or stored, whose client never got
    // the answer, is aborted and its spooled copy removed: the client would send it again.
    void answerUndelivered(const IPPServerRequest& request, const IPPMessage& response) override;

    // "ipp://localhost:<port>/ipp/print": the printer's only URI, whatever URI a request named.
    const std::string& printerURI() const noexcept { return printerURI_; }
    // Seconds since the service started, plus 1.
    std::int32_t upTime() const;

private:
    using TimePoint = std::chrono::system_clock::time_point;
    using DocumentPath = std::optional<std::filesystem::path>;

    IPPMessage response(const IPPMessage& request, IPPStatus status,
                        std::vector<IPPAttributeGroup> extraGroups = {}) const;
    // The operation group every answer opens with.
    static IPPAttributeGroup responseOperationGroup();
    // Jobs waiting for their document, and how long they may wait, as the printer reports them.
    std::int32_t queuedJobCount() const;
    std::int32_t multipleOperationTimeOut() const;
    IPPMessage dispatch(const IPPServerRequest& request);

    IPPMessage printJob(const IPPMessage& request, const DocumentPath& document);
    IPPMessage validateJob(const IPPMessage& request);
    IPPMessage createJob(const IPPMessage& request);
    IPPMessage sendDocument(const IPPMessage& request, const DocumentPath& document);
    IPPMessage cancelJob(const IPPMessage& request);
    IPPMessage closeJob(const IPPMessage& request);
    IPPMessage getJobAttributes(const IPPMessage& request);
    IPPMessage getJobs(const IPPMessage& request);
    IPPMessage getPrinterAttributes(const IPPMessage& request);

    std::pair<std::string, std::string> jobNames(const IPPMessage& request) const;
    std::optional<std::int32_t> requestedJobID(const IPPMessage& request) const;
    std::optional<JobRecord> findJob(const IPPMessage& request) const;
    IPPAttributeGroup shortGroup(const JobRecord& job) const;
    void logExpiredJobs(const std::vector<std::int32_t>& ids);

    // Stores the job's document and settles the job: completed, or aborted with its reason.
    // False when the spool could not take the document: the job is left unsettled, and the client
    // must be told to send it again (a job answered as settled is dropped by the scheduler).
    bool finalize(JobRecord& job, const DocumentPath& document);
    // finalize() for a job this request has claimed, then saved: a claim never outlives its
    // request, whatever fails. A job whose document the spool could not take waits for it again.
    bool settleClaimed(JobRecord& job, const DocumentPath& document);
    void abortUndelivered(std::int32_t jobID);
    std::optional<std::uint32_t> uidForUser(const std::string& userName) const;

    const DaemonConfiguration configuration_;
    JobStore& store_;
    DiagnosticLog& log_;
    const JobStoredCallback onJobStored_;
    const UserLookup users_;
    const TimePoint startedAt_;
    const std::string printerURI_;
    const JobAttributes jobAttributes_;
    JobTable jobs_;
    // What answerAtOnce() copies: the operation group, tag included, and the printer's attributes.
    const std::vector<std::uint8_t> encodedOperationGroup_;
    const EncodedPrinterAttributes encodedPrinterAttributes_;
};

}  // namespace pavlune
