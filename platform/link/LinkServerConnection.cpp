#include "LinkServerConnection.h"

#include <cerrno>
#include <vector>

#include <asio/experimental/as_tuple.hpp>

#include "LinkError.h"
#include "LinkProtocol.h"
#include "LinkSocket.h"

namespace pavlune {

namespace {

constexpr std::size_t readChunkBytes = 64 * 1024;
constexpr auto tupleAwaitable = asio::experimental::as_tuple(asio::use_awaitable);

const std::string& eventFrameBytes() {
    static const std::string bytes =
        encodeLinkFrame(Json{{LinkProtocol::keyEvent, LinkProtocol::eventJobsDidArrive}});
    return bytes;
}

}  // namespace

LinkServerConnection::LinkServerConnection(Socket socket, uid_t peerUid, const LinkServer::Limits& limits,
                                           std::function<void(LinkServerConnection&)> ended)
    : socket_(std::move(socket)),
      executor_(socket_.get_executor()),
      peerUid_(peerUid),
      limits_(limits),
      ended_(std::move(ended)),
      wakeWriter_(executor_, asio::steady_timer::time_point::max()),
      wakeReader_(executor_, asio::steady_timer::time_point::max()) {}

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
        self->dispatcher_.emplace(std::move(session), std::move(send));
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

void LinkServerConnection::enqueue(OutgoingLinkFrame frame) {
    if (!isOpen()) return;
    queuedBytes_ += frame.bytes.size();
    queue_.push_back(std::move(frame));
    const std::size_t frames = queue_.size() + (writing_ ? 1 : 0);
    if (frames > limits_.maxQueuedFrames || queuedBytes_ > limits_.maxQueuedBytes) {
        // A peer this far behind is not reading; dropping it keeps the daemon's memory bounded.
        closeNow();
        return;
    }
    wakeWriter_.cancel();
}

void LinkServerConnection::closeNow() {
    if (!open_.exchange(false)) return;
    asio::error_code ignored;
    socket_.shutdown(Socket::shutdown_both, ignored);
    socket_.close(ignored);
    wakeWriter_.cancel();
    wakeReader_.cancel();
    queue_.clear();
    queuedBytes_ = 0;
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
    std::vector<char> buffer(readChunkBytes);
    try {
        while (isOpen()) {
            // Hand over the complete frames, pausing while too many replies are owed.
            while (isOpen()) {
                if (unanswered_ >= limits_.maxUnansweredRequests) {
                    co_await wakeReader_.async_wait(tupleAwaitable);
                    continue;
                }
                auto frame = decoder_.next();
                if (!frame) break;
                // Requests never carry descriptors; any that came are closed with the frame.
                ++unanswered_;
                if (!dispatcher_ || !dispatcher_->dispatch(frame->object)) {
                    --unanswered_;
                    closeNow();
                }
            }
            if (!isOpen()) break;

            auto [error] = co_await socket_.async_wait(Socket::wait_read, tupleAwaitable);
            if (error || !isOpen()) break;
            std::vector<UniqueFd> descriptors;
            const ssize_t n = LinkSocket::receive(socket_.native_handle(), buffer.data(), buffer.size(), descriptors);
            if (n < 0 && errno == EAGAIN) continue;
            if (n <= 0) break;
            decoder_.append(std::string_view(buffer.data(), static_cast<std::size_t>(n)), std::move(descriptors));
        }
    } catch (const std::exception&) {
        // An oversized or malformed frame: the connection ends below.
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
            --unanswered_;
            wakeReader_.cancel();
        }
    }
}

}  // namespace pavlune
