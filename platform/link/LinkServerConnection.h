#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include <asio.hpp>

#include "LinkConnection.h"
#include "LinkFrame.h"
#include "LinkFrameDecoder.h"
#include "LinkRequestDispatcher.h"
#include "LinkServer.h"

namespace pavlune {

// One accepted connection of LinkServer: a reading coroutine that hands requests to the
// session, and a writing coroutine that drains the outgoing queue, both on the socket's strand.
// Replies and events only ever join the queue, so nothing waits for the peer to read; a queue
// that grows past its limits ends the connection.
class LinkServerConnection final : public LinkConnection,
                                   public std::enable_shared_from_this<LinkServerConnection> {
public:
    using Socket = asio::local::stream_protocol::socket;

    // `ended` runs once, on the strand, when the connection ends.
    LinkServerConnection(Socket socket, uid_t peerUid, const LinkServer::Limits& limits,
                         std::function<void(LinkServerConnection&)> ended);

    // Starts reading and writing with this session. Call once.
    void start(std::shared_ptr<PrinterDaemonXPC> session);

    uid_t peerUid() const noexcept override { return peerUid_; }
    bool isOpen() const noexcept override { return open_.load(); }
    void jobsDidArrive() override;
    void close() override;

private:
    asio::awaitable<void> readLoop(std::shared_ptr<LinkServerConnection> keepAlive);
    asio::awaitable<void> writeLoop(std::shared_ptr<LinkServerConnection> keepAlive);
    void enqueue(OutgoingLinkFrame frame);
    void closeNow();

    Socket socket_;
    const asio::any_io_executor executor_;  // the connection's strand
    const uid_t peerUid_;
    const LinkServer::Limits limits_;
    std::function<void(LinkServerConnection&)> ended_;
    std::atomic<bool> open_{true};

    // Everything below is touched only on the socket's strand.
    asio::steady_timer wakeWriter_;   // cancelled when the queue gains a frame
    asio::steady_timer wakeReader_;   // cancelled when a reply has been written
    LinkFrameDecoder decoder_;
    std::optional<LinkRequestDispatcher> dispatcher_;
    std::deque<OutgoingLinkFrame> queue_;
    std::size_t queuedBytes_ = 0;   // including the frame being written
    bool writing_ = false;
    std::size_t unanswered_ = 0;    // requests read whose reply is not yet written
};

}  // namespace pavlune
