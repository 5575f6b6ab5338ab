#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "IPPMessage.h"
#include "IPPServerRequest.h"

namespace pavlune {

// What the IPP server asks of the printer for every request. The server compares no
// credentials itself and knows nothing of printers or jobs. The first three are called on the
// server's strand and must be quick; they may run while handle() runs for another request.
class IPPRequestHandler {
public:
    virtual ~IPPRequestHandler() = default;

    // Whether a request with this operation code must carry valid Basic credentials.
    virtual bool requiresAuthentication(std::uint16_t operation) = 0;
    // Whether the credentials are accepted.
    virtual bool authenticate(const std::string& user, const std::string& password) = 0;
    // Whether the bytes after the IPP message are a document to store and hand over.
    virtual bool acceptsDocument(std::uint16_t operation) = 0;
    // The IPP response. Never fails: IPP-level failures are status codes in the message. Called
    // on one of the server's handler threads, possibly for several connections at the same time,
    // so it must be safe for that; it may block on the disk without holding up other connections.
    virtual IPPMessage handle(const IPPServerRequest& request) = 0;
    // The answer, encoded (IPPEncoder), to a request that needs neither the disk nor a wait,
    // given on the server's strand right away instead of on a handler thread; none to have
    // handle() answer it. A handoff to another thread and back costs more than such an answer,
    // and much more on a busy machine. Such an answer makes and changes nothing, so
    // answerUndelivered() is not called for it. Called on the strand; must be quick and must not
    // throw. None by default.
    virtual std::optional<std::vector<std::uint8_t>> answerAtOnce(const IPPServerRequest& request);

    // The answer handle() gave for `request` could not be delivered: the peer was gone before it
    // was sent (its connection closed or reset, or it had stopped sending), or sending failed.
    // The client never learns the outcome and may send the request again, so a job made or
    // stored for it should not stand. Called once, on a handler thread, after handle() returned
    // for that request (its upload is gone by then); must not throw. Does nothing by default.
    virtual void answerUndelivered(const IPPServerRequest& request, const IPPMessage& response);
};

inline void IPPRequestHandler::answerUndelivered(const IPPServerRequest&, const IPPMessage&) {}
inline std::optional<std::vector<std::uint8_t>> IPPRequestHandler::answerAtOnce(const IPPServerRequest&) {
    return std::nullopt;
}

}  // namespace pavlune
