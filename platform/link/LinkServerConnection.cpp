#include "LinkServerConnection.h"

#include <cerrno>

#include <asio/experimental/as_tuple.hpp>

#include "LinkError.h"
#include "LinkProtocol.h"
#include "LinkSocket.h"

namespace pavlune {

namespace {


const std::string& eventFrameBytes() {
    static const std::string bytes =
        encodeLinkFrame(Json{{LinkProtocol::keyEvent, LinkProtocol::eventJobsDidArrive}});
    return bytes;
}

// One read's worth of room per io thread rather than per connection: a read is copied into the
// connection's decoder before the thread serves anything else.
char* readBuffer() {
    static thread_local char buffer[LinkProtocol::readChunkBytes];
    return buffer;
}

OutgoingLinkFrame busyReply(std::uint64_t id) {
    OutgoingLinkFrame frame;
    frame.isReply = true;
    frame.replyTo = id;
    frame.bytes = encodeLinkFrame(Json{{LinkProtocol::keyID, id}, {LinkProtocol::keyError, LinkProtocol::errorBusy}});
    return frame;
}

}  // namespace

bool LinkReplyBudget::charge(std::size_t bytes, bool mayExceed) noexcept {
    std::size_t current = used_.load();
    do {
        if (!mayExceed && (current > limit_ || bytes > limit_ - current)) return false;
    } while (!used_.compare_exchange_weak(current, current + bytes));
    return true;
}

void LinkReplyBudget::release(std::size_t bytes) noexcept { used_.fetch_sub(bytes); }

LinkServerConnection::LinkServerConnection(Socket socket, uid_t peerUid, Context context,
                                           std::function<void(LinkServerConnection&)> ended)
    : socket_(std::move(socket)),
      executor_(socket_.get_executor()),
      peerUid_(peerUid),
      context_(std::move(context)),
      ended_(std::move(ended)),
      wakeWriter_(executor_, asio::steady_timer::time_point::max()),
      wakeReader_(executor_, asio::steady_timer::time_point::max()),
      frameTimer_(executor_),
      decoder_(context_.limits.maxRequestBytes) {}

void LinkServerConnection::start(std::shared_ptr<PrinterDaemonXPC> session) {
    std::weak_ptr<LinkServerConnection> weak = weak_from_this();
    auto send = [weak](OutgoingLinkFrame frame) {
        const auto self = weak.lock();
        if (!self || !self->isOpen()) return;
        asio::dispatch(self->executor_,
                       [self, frame = std::move(frame)]() mutable { self->enqueue(std::move(frame)); });
    };
    auto self = shared_from_this();
    asio::dispatch(executor_, [self, session = std::move(session), send = std::move(send)]() mutable {
        if (!self->isOpen()) return;  // closed before it started (the server stopped)
        self->dispatcher_ = std::make_shared<LinkRequestDispatcher>(std::move(session), std::move(send));
        asio::co_spawn(self->executor_, self->readLoop(self), asio::detached);
        asio::co_spawn(self->executor_, self->writeLoop(self), asio::detached);
    });
}

void LinkServerConnection::jobsDidArrive() {
    if (!isOpen()) return;
    asio::post(executor_, [self = shared_from_this()] {
        OutgoingLinkFrame frame;
        frame.bytes = eventFrameBytes();
        self->enqueue(std::move(frame));
    });
}

void LinkServerConnection::close() {
    asio::dispatch(executor_, [self = shared_from_this()] { self->closeNow(); });
}

void LinkServerConnection::handOver(std::string body) {
    awaitingReply_ = true;
    // Parsing and the session's work happen on the request threads; the reply comes back to this
    // strand through the dispatcher's send.
    const bool taken = context_.runRequest(
        [self = shared_from_this(), dispatcher = dispatcher_, body = std::move(body)]() mutable {
            bool answerable = false;
            try {
                Json request = parseLinkFrameBody(body);
                body = std::string();  // the text is not needed past this point
                answerable = dispatcher->dispatch(request);
            } catch (const std::exception&) {
                // Not one JSON object: the connection ends below.
            }
            if (!answerable) self->close();
        });
    if (!taken) closeNow();  // the server is going away
}

void LinkServerConnection::enqueue(OutgoingLinkFrame frame) {
    if (!isOpen()) return;
    if (frame.isReply) {
        const bool small = frame.bytes.size() <= context_.limits.smallReplyBytes;
        if (!context_.budget->charge(frame.bytes.size(), small)) {
            // The daemon already holds as many unread replies as it allows: a large one is not
            // kept, and its request gets a short answer instead.
            frame = busyReply(frame.replyTo);
            context_.budget->charge(frame.bytes.size(), true);
        }
        chargedBytes_ += frame.bytes.size();
    }
    queuedBytes_ += frame.bytes.size();
    queue_.push_back(std::move(frame));
    const std::size_t frames = queue_.size() + (writing_ ? 1 : 0);
    if (frames > context_.limits.maxQueuedFrames || queuedBytes_ > context_.limits.maxQueuedBytes) {
        // A peer this far behind is not reading; dropping it keeps the daemon's memory bounded.
        closeNow();
        return;
    }
    wakeWriter_.cancel();
}

void LinkServerConnection::armFrameDeadline() {
    if (deadlineArmed_) return;
    deadlineArmed_ = true;
    const std::uint64_t generation = ++deadlineGeneration_;
    frameTimer_.expires_after(context_.limits.frameDeadline);
    frameTimer_.async_wait([self = shared_from_this(), generation](const asio::error_code& error) {
        if (error || !self->deadlineArmed_ || self->deadlineGeneration_ != generation) return;
        // A frame begun and not finished in time: a peer this slow holds its slot for nothing.
        self->closeNow();
    });
}

void LinkServerConnection::disarmFrameDeadline() {
    if (!deadlineArmed_) return;
    deadlineArmed_ = false;
    ++deadlineGeneration_;
    frameTimer_.cancel();
}

void LinkServerConnection::closeNow() {
    if (!open_.exchange(false)) return;
    asio::error_code ignored;
    socket_.shutdown(Socket::shutdown_both, ignored);
    socket_.close(ignored);
    wakeWriter_.cancel();
    wakeReader_.cancel();
    disarmFrameDeadline();
    queue_.clear();
    queuedBytes_ = 0;
    context_.budget->release(chargedBytes_);
    chargedBytes_ = 0;
    // The session may be running right now (a reply that overflowed the queue); let it go only
    // after the current handler has returned.
    asio::post(executor_, [self = shared_from_this()] { self->dispatcher_.reset(); });
    // Told from a handler of its own, never from inside a session's reply.
    if (ended_) {
        asio::post(executor_, [self = shared_from_this(), ended = std::move(ended_)] { ended(*self); });
        ended_ = nullptr;
    }
}

asio::awaitable<void> LinkServerConnection::readLoop(std::shared_ptr<LinkServerConnection> /*keepAlive*/) {
    try {
        while (isOpen()) {
            if (awaitingReply_) {
                // Waiting on ourselves is not the peer's delay: the deadline starts afresh after.
                disarmFrameDeadline();
                co_await wakeReader_.async_wait(tupleAwaitable);
                continue;
            }
            if (auto body = decoder_.nextBody()) {
                disarmFrameDeadline();
                if (!dispatcher_) break;
                handOver(std::move(*body));
                continue;
            }
            if (decoder_.hasPartialFrame()) armFrameDeadline();

            auto [error] = co_await socket_.async_wait(Socket::wait_read, tupleAwaitable);
            if (error || !isOpen()) break;
            // Requests never carry descriptors: any that a peer sends are closed by the kernel
            // as they arrive, so none can pile up in the daemon.
            char* buffer = readBuffer();
            const ssize_t n =
                LinkSocket::receiveWithoutDescriptors(socket_.native_handle(), buffer, LinkProtocol::readChunkBytes);
            if (n < 0 && errno == EAGAIN) continue;
            if (n <= 0) break;
            decoder_.append(std::string_view(buffer, static_cast<std::size_t>(n)));
        }
    } catch (const std::exception&) {
        // An oversized frame: the connection ends below.
    }
    closeNow();
}

asio::awaitable<void> LinkServerConnection::writeLoop(std::shared_ptr<LinkServerConnection> /*keepAlive*/) {
    while (isOpen()) {
        if (queue_.empty()) {
            co_await wakeWriter_.async_wait(tupleAwaitable);
            continue;
        }
        OutgoingLinkFrame frame = std::move(queue_.front());
        queue_.pop_front();
        writing_ = true;
        std::size_t offset = 0;
        while (offset < frame.bytes.size()) {
            // The descriptor goes with the frame's first bytes, in the same sendmsg.
            const int descriptor = frame.descriptor ? frame.descriptor.get() : -1;
            const ssize_t n = LinkSocket::send(socket_.native_handle(), frame.bytes.data() + offset,
                                               frame.bytes.size() - offset, descriptor);
            if (n < 0 && errno == EAGAIN) {
                auto [error] = co_await socket_.async_wait(Socket::wait_write, tupleAwaitable);
                if (error || !isOpen()) co_return;
                continue;
            }
            if (n < 0) {
                closeNow();
                co_return;
            }
            offset += static_cast<std::size_t>(n);
            frame.descriptor.reset();
        }
        writing_ = false;
        queuedBytes_ -= frame.bytes.size();
        if (frame.isReply) {
            context_.budget->release(frame.bytes.size());
            chargedBytes_ -= frame.bytes.size();
            awaitingReply_ = false;
            wakeReader_.cancel();
        }
    }
}

}  // namespace pavlune
