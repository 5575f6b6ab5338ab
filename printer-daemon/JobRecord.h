#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "IPPJobState.h"

namespace pavlune {

// A job's state is IPP's own "job-state".
using JobState = IPPJobState;

// The one keyword a job reports as "job-state-reasons", by what settled it.
namespace JobStateReason {
inline constexpr std::string_view none = "none";                                     // a new job
inline constexpr std::string_view completedSuccessfully = "job-completed-successfully";  // stored
inline constexpr std::string_view documentFormatError = "document-format-error";      // no document
inline constexpr std::string_view canceledBySystem = "job-canceled-by-system";        // unknown user, spool failure
inline constexpr std::string_view canceledByUser = "job-canceled-by-user";            // Cancel-Job
inline constexpr std::string_view abortedBySystem = "aborted-by-system";              // no document in time
}  // namespace JobStateReason

// One job as IPP clients see it. A plain value: callers work on copies and write them back
// through JobTable::save.
struct JobRecord {
    std::int32_t id = 0;   // the IPP "job-id"
    std::string name;      // "job-name", else "document-name", else empty
    std::string userName;  // "requesting-user-name", else empty
    IPPJobState state = IPPJobState::pending;
    std::string stateReason{JobStateReason::none};
    std::chrono::system_clock::time_point createdAt;
    std::optional<std::chrono::system_clock::time_point> completedAt;  // none while waiting
    std::optional<std::string> storedJobID;  // the spool's job id once stored; never reported over IPP

    // Canceled, aborted or completed: settled, and kept only for clients to see.
    static bool isFinished(IPPJobState state) noexcept;
    bool isFinished() const noexcept { return isFinished(state); }
    // Not finished: waiting for its document, or having it stored.
    bool isWaiting() const noexcept { return !isFinished(state); }
    // Waiting for its document: the only states a Send-Document, Close-Job or Cancel-Job changes.
    bool awaitsDocument() const noexcept { return state == IPPJobState::pending || state == IPPJobState::pendingHeld; }

    friend bool operator==(const JobRecord&, const JobRecord&) = default;
};

}  // namespace pavlune
