#include "LinkRequestDispatcher.h"

#include <fcntl.h>

#include <atomic>
#include <cstdint>

#include "Base64.h"
#include "LinkError.h"
#include "LinkProtocol.h"

namespace pavlune {

namespace {

namespace P = LinkProtocol;

Json errorObject(std::uint64_t id, std::string_view text) {
    return Json{{P::keyID, id}, {P::keyError, text}};
}

// Encodes a reply; a reply that cannot travel becomes an error reply, which always can.
OutgoingLinkFrame replyFrame(std::uint64_t id, const Json& object, std::uint32_t maxBytes, UniqueFd descriptor = {}) {
    OutgoingLinkFrame frame;
    frame.isReply = true;
    frame.replyTo = id;
    try {
        frame.bytes = encodeLinkFrame(object, maxBytes);
        frame.descriptor = std::move(descriptor);
    } catch (const LinkError&) {
        frame.bytes = encodeLinkFrame(errorObject(id, P::errorReplyTooLarge));
    } catch (const JsonError&) {
        frame.bytes = encodeLinkFrame(errorObject(id, P::errorReplyNotEncodable));
    }
    return frame;
}

// The one answer of one request, shared by the copies of its reply function.
class ReplySlot {
public:
    ReplySlot(std::uint64_t id, LinkRequestDispatcher::Send send, std::uint32_t maxBytes)
        : id_(id), send_(std::move(send)), maxBytes_(maxBytes) {}
    ReplySlot(const ReplySlot&) = delete;
    ReplySlot& operator=(const ReplySlot&) = delete;
    ~ReplySlot() {
        if (answered_.exchange(true)) return;
        try {
            send_(replyFrame(id_, errorObject(id_, P::errorNoReply), maxBytes_));
        } catch (...) {
            // The connection is going away; there is no one left to answer.
        }
    }

    std::uint64_t id() const noexcept { return id_; }

    // Sends the reply unless one was sent already.
    void answer(const Json& object, UniqueFd descriptor = {}) {
        if (answered_.exchange(true)) return;
        send_(replyFrame(id_, object, maxBytes_, std::move(descriptor)));
    }

private:
    std::uint64_t id_;
    LinkRequestDispatcher::Send send_;
    std::uint32_t maxBytes_;
    std::atomic<bool> answered_{false};
};

bool isReadOnly(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) == O_RDONLY;
}

// Calls the session for one known or unknown operation; the slot takes the answer.
void callSession(PrinterDaemonXPC& session, const std::string& name, const Json& request,
                 const std::shared_ptr<ReplySlot>& slot) {
    const auto id = slot->id();
    const auto jobID = [&]() -> std::optional<std::string> {
        const auto it = request.find(P::keyJobID);
        if (it == request.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };

    if (name == P::opStatus) {
        session.status([slot](std::string text) { slot->answer(Json{{P::keyID, slot->id()}, {P::keyJSON, std::move(text)}}); });
    } else if (name == P::opPendingJobs) {
        session.pendingJobs([slot](std::string text, std::optional<std::string> error) {
            if (error) return slot->answer(errorObject(slot->id(), *error));
            slot->answer(Json{{P::keyID, slot->id()}, {P::keyJSON, std::move(text)}});
        });
    } else if (name == P::opOpenDocument) {
        const auto job = jobID();
        if (!job) {
            slot->answer(errorObject(id, P::errorInvalidRequest));
            return;
        }
        session.openDocument(*job, [slot](UniqueFd document, std::optional<std::string> error) {
            if (document) {
                // The application only ever reads the document; never hand out more than that.
                if (!isReadOnly(document.get())) {
                    slot->answer(errorObject(slot->id(), P::errorDocumentNotReadOnly));
                    return;
                }
                slot->answer(Json{{P::keyID, slot->id()}, {P::keyFD, true}}, std::move(document));
            } else {
                slot->answer(errorObject(slot->id(), error ? *error : std::string("unknown")));
            }
        });
    } else if (name == P::opFinishJob) {
        const auto job = jobID();
        if (!job) {
            slot->answer(errorObject(id, P::errorInvalidRequest));
            return;
        }
        session.finishJob(*job, [slot](bool removed, std::optional<std::string> error) {
            Json reply{{P::keyID, slot->id()}, {P::keyRemoved, removed}};
            // Still "removed": false, so that a reader of that key alone never takes it for done.
            if (error) reply[P::keyError] = *error;
            slot->answer(reply);
        });
    } else if (name == P::opCollectLogs) {
        session.collectLogs([slot](std::map<std::string, std::string> logs) {
            Json files = Json::object();
            for (const auto& [fileName, bytes] : logs) files[fileName] = Base64::encode(bytes);
            slot->answer(Json{{P::keyID, slot->id()}, {P::keyLogs, std::move(files)}});
        });
    } else {
        slot->answer(errorObject(id, P::errorUnsupported));
    }
}

}  // namespace

LinkRequestDispatcher::LinkRequestDispatcher(std::shared_ptr<PrinterDaemonXPC> session, Send send,
                                             std::uint32_t maxReplyBytes)
    : session_(std::move(session)), send_(std::move(send)), maxReplyBytes_(maxReplyBytes) {}

bool LinkRequestDispatcher::dispatch(const Json& request) {
    std::uint64_t id;
    try {
        id = json::requireInteger<std::uint64_t>(request, P::keyID);
    } catch (const JsonError&) {
        return false;
    }
    auto slot = std::make_shared<ReplySlot>(id, send_, maxReplyBytes_);

    const auto op = request.find(P::keyOp);
    if (op == request.end() || !op->is_string()) {
        slot->answer(errorObject(id, P::errorUnsupported));
        return true;
    }
    const auto& name = op->get_ref<const std::string&>();

    // A session that throws has not answered; the client still gets its one reply.
    try {
        callSession(*session_, name, request, slot);
    } catch (const std::exception&) {
        slot->answer(errorObject(id, P::errorNoReply));
    }
    return true;
}

}  // namespace pavlune
