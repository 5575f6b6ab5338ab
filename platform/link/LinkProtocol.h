#pragma once

#include <cstdint>
#include <string_view>

// The names that travel on the link between application and daemon. Both ends use these, so the
// wire format is written down once.
namespace pavlune::LinkProtocol {

// The longest frame body the application accepts from the daemon (a reply may carry the logs);
// a longer one closes the connection.
inline constexpr std::uint32_t maxFrameBytes = 32u * 1024u * 1024u;
// The longest request body the daemon accepts from a client. A request is an id, an operation
// and a job id, well under a kilobyte; this leaves ample room and keeps what one client can make
// the daemon hold and parse small.
inline constexpr std::uint32_t maxRequestFrameBytes = 64u * 1024u;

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
