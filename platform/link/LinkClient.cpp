/*
 * Carries calls to the daemon over one non-blocking socket and brings the replies back. send()
 * numbers a request, stores its reader and failure function under that id and queues the frame,
 * and flush() writes as much as the socket takes. readReady() feeds bytes and descriptors to the
 * decoder, and handleFrame() finds the waiting call by id. Once the client is built, the link ends
 * through fail(), and an empty socket_ is the sign of it that the other methods test. Callbacks
 * may call back into the client, so its state is put in order before they run.
 */
#include "LinkClient.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Base64.h"
#include "Error.h"
#include "LinkProtocol.h"
#include "LinkSocket.h"

namespace pavlune {

namespace {

namespace P = LinkProtocol;

// Reads per readReady(); what is left wakes a level-triggered watcher again.
constexpr int readsPerWakeUp = 16;

// The daemon's error text, when the reply carries one.
std::optional<std::string> remoteError(const Json& object) {
    return json::optionalString(object, P::keyError);
}

// For calls whose reply has no room for an error text, an error is the call's failure.
void throwRemoteError(const Json& object) {
    if (auto text = remoteError(object)) throw LinkError(LinkError::Kind::remoteError, *text);
}

// The exception is built only for its text and never thrown.
std::string systemText(int errnoValue, const std::string& context) { return SystemError(errnoValue, context).what(); }

}  // namespace

std::unique_ptr<LinkClient> LinkClient::connect(const std::filesystem::path& socketPath, Handlers handlers,
                                                std::vector<uid_t> acceptedServerUids) {
    const std::string native = socketPath.string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as the array is refused too, because one byte must remain for the terminating
    // zero that `address{}` has already put there.
    if (native.size() >= sizeof address.sun_path) throw SystemError(ENAMETOOLONG, native);
    std::memcpy(address.sun_path, native.data(), native.size());

    // Both flags are set as the socket is created, so no other thread can start a program that
    // inherits it in between.
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) throw SystemError(errno, "socket");
    // A local connect completes at once or fails at once (EAGAIN when the daemon's backlog is
    // full); it never leaves the caller waiting.
    int result;
    do {
        result = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result != 0) throw SystemError(errno, "connect " + native);
    return std::make_unique<LinkClient>(std::move(socket), std::move(handlers), std::move(acceptedServerUids));
}

LinkClient::LinkClient(UniqueFd socket, Handlers handlers, std::vector<uid_t> acceptedServerUids)
    : socket_(std::move(socket)), handlers_(std::move(handlers)) {
    // Who listens decides whether we talk at all: nothing is read or written before this check.
    serverUid_ = LinkSocket::peerCredentials(socket_.get()).uid;
    // An empty list accepts no server. When this throws, the socket already belongs to socket_ and
    // is closed with it.
    if (std::find(acceptedServerUids.begin(), acceptedServerUids.end(), serverUid_) == acceptedServerUids.end())
        throw LinkError(LinkError::Kind::peerRefused,
                        "the link's server runs as uid " + std::to_string(serverUid_) + ", which is not accepted");
    // connect() has set both flags already; this is for a socket handed in by a caller.
    LinkSocket::setCloseOnExec(socket_.get());
    const int flags = ::fcntl(socket_.get(), F_GETFL);
    if (flags < 0 || ::fcntl(socket_.get(), F_SETFL, flags | O_NONBLOCK) != 0) throw SystemError(errno, "O_NONBLOCK");
}

LinkClient::~LinkClient() {
    // The waiting calls still get their failure, while the members they may use exist. A new call
    // made from there finds the link closed and fails at once.
    fail(LinkError(LinkError::Kind::connectionClosed, "the link to the daemon was closed"), false);
}

void LinkClient::close() {
    fail(LinkError(LinkError::Kind::connectionClosed, "the link to the daemon was closed"));
}

void LinkClient::fail(const LinkError& error, bool tellClosed) {
    // Makes the end happen once: the destructor after close(), or close() called from a failure
    // function, stops here.
    if (!socket_) return;
    // Closed before any callback runs, so a call made from one fails at once and is not queued on
    // a dead link.
    socket_.reset();
    outgoing_.clear();
    outgoingPos_ = 0;
    // The calls are moved out because a callback may use the client while the loop runs. A
    // moved-from map has no specified content, hence the clear().
    auto waiting = std::move(pending_);
    pending_.clear();
    for (auto& [id, call] : waiting)
        if (call.failure) call.failure(error);
    // Told last, after the waiting calls have failed in the order of their ids.
    if (tellClosed && handlers_.closed) handlers_.closed(error);
}

void LinkClient::readReady() {
    // Allocated on the first read and kept for later ones.
    if (readBuffer_.empty()) readBuffer_.resize(P::readChunkBytes);
    for (int round = 0; round < readsPerWakeUp && socket_; ++round) {
        std::vector<UniqueFd> descriptors;
        const ssize_t n = LinkSocket::receive(socket_.get(), readBuffer_.data(), readBuffer_.size(), descriptors);
        if (n < 0) {
            // Everything that had arrived has been read; the rest comes with the next wake-up.
            if (errno == EAGAIN) return;
            fail(LinkError(LinkError::Kind::connectionClosed, systemText(errno, "cannot read from the daemon")));
            return;
        }
        if (n == 0) {
            fail(LinkError(LinkError::Kind::connectionClosed, "the daemon closed the link"));
            return;
        }
        try {
            decoder_.append(std::string_view(readBuffer_.data(), static_cast<std::size_t>(n)), std::move(descriptors));
            // One read can hold several frames or only part of one, which waits in the decoder for
            // more. The socket is tested each time because a callback may close the link, and the
            // frames behind it are then not handled.
            while (socket_) {
                auto frame = decoder_.next();
                if (!frame) break;
                handleFrame(*frame);
            }
        } catch (const LinkError& error) {
            // A LinkError thrown by a reply function or by jobsDidArrive also lands here and ends
            // the link.
            fail(error);
            return;
        }
    }
}

void LinkClient::writeReady() { flush(); }

bool LinkClient::waitAndProcess(int timeoutMs) {
    if (!socket_) return false;
    // POLLOUT is asked for only while bytes are queued. An idle socket is nearly always writable,
    // so poll() would return at once every time.
    pollfd watch{socket_.get(), static_cast<short>(POLLIN | (wantsWrite() ? POLLOUT : 0)), 0};
    const int ready = ::poll(&watch, 1, timeoutMs);
    // False covers a timeout as well as a poll() that failed, for instance when a signal
    // interrupted it.
    if (ready <= 0) return false;
    // If writing ends the link, readReady() finds the socket gone and reads nothing.
    if (watch.revents & POLLOUT) writeReady();
    // A hang-up or error is left to the read, which first takes in data that had still arrived and
    // then meets the end.
    if (watch.revents & (POLLIN | POLLHUP | POLLERR)) readReady();
    return true;
}

void LinkClient::handleFrame(LinkFrame& frame) {
    const Json& object = frame.object;
    // A frame with an event key is never taken for a reply, even if it carries an id.
    if (const auto event = object.find(P::keyEvent); event != object.end()) {
        if (!event->is_string()) throw LinkError(LinkError::Kind::protocolViolation, "event name is not a text");
        // Events this client does not know come from a newer daemon and are ignored.
        if (event->get_ref<const std::string&>() == P::eventJobsDidArrive && handlers_.jobsDidArrive)
            handlers_.jobsDidArrive();
        return;
    }

    // Declared outside the try so that the handlers below can reach it. Until an id has matched,
    // its failure function is empty, which is why they test it.
    Pending call;
    Delivery deliver;
    try {
        const auto id = json::requireInteger<std::uint64_t>(object, P::keyID);
        // extract() takes the call out of the map before its reader runs. The fail() that follows
        // a bad reply therefore cannot fail it twice, and a second reply with the same id matches
        // nothing and ends the link.
        auto node = pending_.extract(id);
        if (!node) throw LinkError(LinkError::Kind::protocolViolation, "reply to no waiting call (id " + std::to_string(id) + ")");
        call = std::move(node.mapped());
        deliver = call.read(frame);
    } catch (const LinkError& error) {
        // This call hears its own error first; the rethrow then makes readReady() end the link and
        // fail the others.
        if (call.failure) call.failure(error);
        // An error text is that call's answer; anything else means the daemon is not speaking the
        // link's protocol, and the link ends.
        if (error.kind() != LinkError::Kind::remoteError) throw;
        return;
    } catch (const JsonError& error) {
        const LinkError malformed(LinkError::Kind::protocolViolation, std::string("malformed reply: ") + error.what());
        if (call.failure) call.failure(malformed);
        throw malformed;
    }
    // Outside the try, so an exception from the reply function is not taken for a malformed reply
    // and the failure function does not run after the reply.
    deliver();
}

void LinkClient::send(const Json& request, Pending pending) {
    if (!socket_) {
        if (pending.failure) pending.failure(LinkError(LinkError::Kind::connectionClosed, "the link to the daemon is closed"));
        return;
    }
    Json object = request;
    const std::uint64_t id = nextID_++;
    object[P::keyID] = id;
    try {
        // Encoding finishes before anything is appended, so when it throws the queue is as it was.
        // The id is simply skipped.
        outgoing_ += encodeLinkFrame(object);
    } catch (const std::exception& error) {
        // Only a job id that is not UTF-8 text gets here; the link itself is fine.
        if (pending.failure) pending.failure(LinkError(LinkError::Kind::malformedFrame, error.what()));
        return;
    }
    // Stored before flush(), because a write error there ends the link and fail() must find this
    // call among the waiting ones.
    pending_.emplace(id, std::move(pending));
    flush();
}

void LinkClient::flush() {
    while (socket_ && outgoingPos_ < outgoing_.size()) {
        const ssize_t n = LinkSocket::send(socket_.get(), outgoing_.data() + outgoingPos_, outgoing_.size() - outgoingPos_);
        if (n < 0) {
            // The rest stays queued and wantsWrite() remains true. If 60 of 100 bytes went out,
            // the next writeReady() continues at byte 60.
            if (errno == EAGAIN) return;
            fail(LinkError(LinkError::Kind::connectionClosed, systemText(errno, "cannot write to the daemon")));
            return;
        }
        outgoingPos_ += static_cast<std::size_t>(n);
    }
    // Sent bytes are only stepped over until the whole queue is out, which avoids shifting the
    // text after each partial write. Frames added meanwhile go on the end.
    outgoing_.clear();
    outgoingPos_ = 0;
}

void LinkClient::status(std::function<void(std::string json)> reply, Failure failure) {
    // Works in two steps: the reader takes the value from the frame, and the function it returns
    // delivers it. Each runs at most once, so both may move from what they captured.
    send(Json{{P::keyOp, P::opStatus}},
         {[reply = std::move(reply)](LinkFrame& frame) mutable -> Delivery {
              throwRemoteError(frame.object);
              return [reply = std::move(reply), text = json::requireString(frame.object, P::keyJSON)]() mutable {
                  reply(std::move(text));
              };
          },
          std::move(failure)});
}

void LinkClient::pendingJobs(std::function<void(std::string json)> reply, Failure failure) {
    send(Json{{P::keyOp, P::opPendingJobs}},
         {[reply = std::move(reply)](LinkFrame& frame) mutable -> Delivery {
              throwRemoteError(frame.object);
              // The text is read while the inner function is being built, still inside
              // handleFrame()'s try. A missing text thus becomes the call's failure and ends the
              // link.
              return [reply = std::move(reply), text = json::requireString(frame.object, P::keyJSON)]() mutable {
                  reply(std::move(text));
              };
          },
          std::move(failure)});
}

void LinkClient::openDocument(const std::string& jobID,
                              std::function<void(UniqueFd document, std::optional<std::string> error)> reply,
                              Failure failure) {
    send(Json{{P::keyOp, P::opOpenDocument}, {P::keyJobID, jobID}},
         {[reply = std::move(reply)](LinkFrame& frame) mutable -> Delivery {
              // A std::function is copyable; the descriptor travels to the reply in a shared box.
              auto document = std::make_shared<UniqueFd>();
              // Unlike in the other calls, an error text goes to the reply here and not to the
              // failure function, and the link stays open.
              std::optional<std::string> error = remoteError(frame.object);
              if (!error) {
                  if (!json::requireBool(frame.object, P::keyFD))
                      throw LinkError(LinkError::Kind::protocolViolation, "document reply without a descriptor");
                  // One descriptor per document; any more are closed with the frame.
                  if (!frame.descriptors.empty()) *document = std::move(frame.descriptors.front());
              }
              // Copies of this function share one descriptor, so only its first run can hand it
              // over.
              return [reply = std::move(reply), document, error = std::move(error)]() mutable {
                  reply(std::move(*document), std::move(error));
              };
          },
          std::move(failure)});
}

void LinkClient::finishJob(const std::string& jobID, std::function<void(bool removed)> reply, Failure failure) {
    send(Json{{P::keyOp, P::opFinishJob}, {P::keyJobID, jobID}},
         {[reply = std::move(reply)](LinkFrame& frame) mutable -> Delivery {
              throwRemoteError(frame.object);
              // `removed` is false for a job the daemon does not have; that is an ordinary reply,
              // not a failure.
              return [reply = std::move(reply), removed = json::requireBool(frame.object, P::keyRemoved)]() mutable {
                  reply(removed);
              };
          },
          std::move(failure)});
}

void LinkClient::collectLogs(std::function<void(std::map<std::string, std::string> logs)> reply, Failure failure) {
    send(Json{{P::keyOp, P::opCollectLogs}},
         {[reply = std::move(reply)](LinkFrame& frame) mutable -> Delivery {
              throwRemoteError(frame.object);
              const Json& files = json::require(frame.object, P::keyLogs);
              if (!files.is_object()) throw LinkError(LinkError::Kind::protocolViolation, "logs is not an object");
              std::map<std::string, std::string> logs;
              // All or nothing: one entry that is not a text or does not decode fails the call and
              // ends the link, and none of the logs is delivered. An empty object gives an empty
              // map.
              for (const auto& [name, value] : files.items()) {
                  if (!value.is_string()) throw LinkError(LinkError::Kind::protocolViolation, "log " + name + " is not a text");
                  auto bytes = Base64::decode(value.get_ref<const std::string&>());
                  if (!bytes) throw LinkError(LinkError::Kind::protocolViolation, "log " + name + " is not Base64");
                  logs.emplace(name, std::move(*bytes));
              }
              return [reply = std::move(reply), logs = std::move(logs)]() mutable { reply(std::move(logs)); };
          },
          std::move(failure)});
}

}  // namespace pavlune
