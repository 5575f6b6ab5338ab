#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>

#include "LinkConnection.h"
#include "LinkFrame.h"
#include "LinkFrameDecoder.h"
#include "LinkRequestDispatcher.h"
#include "LinkServer.h"

namespace pavlune {

// The completion token of an awaited asio call that returns its error rather than throwing it.
inline constexpr auto tupleAwaitable = asio::experimental::as_tuple(asio::use_awaitable);

// The reply bytes that all connections of one server hold, counted against one budget.
class LinkReplyBudget {
public:
    explicit LinkReplyBudget(std::size_t limit) noexcept : limit_(limit) {}

    // Counts `bytes` as held. Unless `mayExceed`, only when the total stays within the limit;
    // false when it would not.
    bool charge(std::size_t bytes, bool mayExceed) noexcept;
    void release(std::size_t bytes) noexcept;
    std::size_t used() const noexcept { return used_.load(); }

private:
    const std::size_t limit_;
    std::atomic<std::size_t> used_{0};
};

// One accepted connection of LinkServer: a reading coroutine that cuts requests out of the byte
// stream and hands each to the request threads, and a writing coroutine that drains the outgoing
// queue, both on the socket's strand. Requests are served one at a time: the next is read only
// once the previous reply has gone to the socket, so a peer that does not read holds at most one
// reply. Replies and events only ever join the queue, so nothing waits for the peer to read; a
// queue that grows past its limits ends the connection.
class LinkServerConnection final : public LinkConnection,
                                   public std::enable_shared_from_this<LinkServerConnection> {
public:
    using Socket = asio::local::stream_protocol::socket;

    // What every connection of one server shares.
    struct Context {
        LinkServer::Limits limits;
        LinkServer::Runner runRequest;  // the request threads
        std::shared_ptr<LinkReplyBudget> budget;
    };

    // `ended` runs once, on the strand, when the connection ends.
    LinkServerConnection(Socket socket, uid_t peerUid, Context context,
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
    void handOver(std::string body);
    void enqueue(OutgoingLinkFrame frame);
    void armFrameDeadline();
    void disarmFrameDeadline();
    void closeNow();

    Socket socket_;
    const asio::any_io_executor executor_;  // the connection's strand
    const uid_t peerUid_;
    const Context context_;
    std::function<void(LinkServerConnection&)> ended_;
    std::atomic<bool> open_{true};

    // Everything below is touched only on the socket's strand.
    asio::steady_timer wakeWriter_;   // cancelled when the queue gains a frame
    asio::steady_timer wakeReader_;   // cancelled when the owed reply has been written
    asio::steady_timer frameTimer_;   // the deadline of the frame being read
    bool deadlineArmed_ = false;
    std::uint64_t deadlineGeneration_ = 0;  // tells a stale expiry from the current one
    LinkFrameDecoder decoder_;
    std::shared_ptr<LinkRequestDispatcher> dispatcher_;
    std::deque<OutgoingLinkFrame> queue_;
    std::size_t queuedBytes_ = 0;   // including the frame being written
    std::size_t chargedBytes_ = 0;  // reply bytes counted against the server's budget
    bool writing_ = false;
    bool awaitingReply_ = false;    // a request has been handed over and its reply not yet written
};

}  // namespace pavlune
