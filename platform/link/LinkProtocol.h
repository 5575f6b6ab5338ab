#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The names that travel on the link between application and daemon. Both ends use these, so the
// wire format is written down once.
//
// Every request {"id": n, "op": ..., "jobID": ...} gets exactly one reply with the same id; a
// reply carrying "error" is a failure, whatever else it carries:
//   status       {"id": n, "json": "<DaemonStatus>"}
//   pendingJobs  {"id": n, "json": "<array of ReceivedJob>"}, or {"id": n, "error": "<why>"} when
//                the spool could not be read: a failed listing is never sent as an empty one
//   openDocument {"id": n, "fd": true} with one read-only descriptor, or {"id": n, "error": "<why>"}
//                ("job not found" for no such job of the caller's)
//   finishJob    {"id": n, "removed": true} once the job is gone; {"id": n, "removed": false} when
//                the caller has no such job; {"id": n, "removed": false, "error": "<why>"} when the
//                removal failed or the spool could not be read, so the job may still be there
//                (a reader that looks only at "removed" still never takes it for done)
//   collectLogs  {"id": n, "logs": {"<file name>": "<Base64 of its bytes>"}}
// and, unanswered, the event {"event": "jobsDidArrive"} from the daemon.
namespace pavlune::LinkProtocol {

// The longest frame body the application accepts from the daemon (a reply may carry the logs);
// a longer one closes the connection.
inline constexpr std::uint32_t maxFrameBytes = 32u * 1024u * 1024u;
// The longest request body the daemon accepts from a client. A request is an id, an operation
// and a job id, well under a kilobyte; this leaves ample room and keeps what one client can make
// the daemon hold and parse small.
inline constexpr std::uint32_t maxRequestFrameBytes = 64u * 1024u;
// The bytes either side reads from the socket at a time.
inline constexpr std::size_t readChunkBytes = 64 * 1024;

inline constexpr std::string_view keyID = "id";
inline constexpr std::string_view keyOp = "op";
inline constexpr std::string_view keyJobID = "jobID";
inline constexpr std::string_view keyJSON = "json";
inline constexpr std::string_view keyFD = "fd";
inline constexpr std::string_view keyError = "error";
inline constexpr std::string_view keyRemoved = "removed";
inline constexpr std::string_view keyLogs = "logs";
inline constexpr std::string_view keyEvent = "event";

inline constexpr std::string_view opStatus = "status";
inline constexpr std::string_view opPendingJobs = "pendingJobs";
inline constexpr std::string_view opOpenDocument = "openDocument";
inline constexpr std::string_view opFinishJob = "finishJob";
inline constexpr std::string_view opCollectLogs = "collectLogs";

inline constexpr std::string_view eventJobsDidArrive = "jobsDidArrive";

// Error texts the link itself puts in replies.
inline constexpr std::string_view errorUnsupported = "unsupported";
inline constexpr std::string_view errorInvalidRequest = "invalid request";
inline constexpr std::string_view errorNoReply = "no reply";
inline constexpr std::string_view errorReplyTooLarge = "reply too large";
inline constexpr std::string_view errorReplyNotEncodable = "reply cannot be encoded";
inline constexpr std::string_view errorDocumentNotReadOnly = "document not open for reading only";
// A large reply while the daemon already holds as many unread reply bytes as it allows.
inline constexpr std::string_view errorBusy = "daemon busy";

}  // namespace pavlune::LinkProtocol
