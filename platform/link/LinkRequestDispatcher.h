#pragma once

#include <functional>
#include <cstdint>
#include <memory>

#include "Json.h"
#include "LinkFrame.h"
#include "LinkProtocol.h"
#include "PrinterDaemonXPC.h"

namespace pavlune {

// The daemon's side of a request: hands each request frame to the connection's session and turns
// the session's reply into the reply frame. Every request with a usable id gets exactly one
// reply: a second call of a reply function is ignored, and a reply function dropped without
// being called answers {"error": "no reply"}.
class LinkRequestDispatcher {
public:
    // Takes each reply frame; may be called from any thread the session replies on.
    using Send = std::function<void(OutgoingLinkFrame frame)>;

    // A reply whose body would exceed `maxReplyBytes` is sent as {"error": "reply too large"}.
    LinkRequestDispatcher(std::shared_ptr<PrinterDaemonXPC> session, Send send,
                          std::uint32_t maxReplyBytes = LinkProtocol::maxFrameBytes);

    // Hands one request to the session. Returns false when the frame has no usable "id" and so
    // cannot be answered; the connection is then to be closed. Safe from any thread.
    bool dispatch(const Json& request);

private:
    std::shared_ptr<PrinterDaemonXPC> session_;
    Send send_;
    std::uint32_t maxReplyBytes_;
};

}  // namespace pavlune
