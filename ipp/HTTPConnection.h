#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "BodyReader.h"
#include "HTTPReadResult.h"
#include "HTTPRequestReader.h"
#include "IPPConnectionSlots.h"
#include "RequestBufferBudget.h"
#include "RequestHead.h"

namespace pavlune {

// One accepted TCP connection of the IPP server: the socket, the HTTP reader it feeds, and a
// watchdog that holds the peer to its pace. Every operation runs on the connection's executor
// (the server's strand), one at a time.
//
// Pace: a connection waiting for a request (no byte of it yet) may stay idle for the idle
// timeout, and is then closed quietly; from the first byte of the request head until the
// session calls startBody(), head and IPP part must arrive within one request deadline that
// bytes arriving do not move; the rest of the body must keep a minimum rate over every window;
// a response must be taken within the send timeout; while the server works on the request
// (holdDeadline()) nothing is timed. A connection holds no receive buffer while it waits: it
// waits until bytes are there, then receives what arrived, within its share of the server's
// request buffer budget.
//
// Failures: the peer ending the connection mid-request, or resetting it, is HTTPError
// connectionClosed; a deadline passed in the middle of a request is a std::system_error
// (timed_out) naming which; the budget is RequestBufferBudget::Exhausted; other socket errors
// are std::system_error. After any of them the connection is not used again except for close().
class HTTPConnection : public std::enable_shared_from_this<HTTPConnection> {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        Clock::duration idleTimeout = std::chrono::seconds(30);
        Clock::duration requestTimeout = std::chrono::seconds(30);
        std::size_t minimumBodyRate = 1024;  // bytes a second
        Clock::duration bodyRateWindow = std::chrono::seconds(30);
        Clock::duration sendTimeout = std::chrono::seconds(30);
    };

    // `slots`, when given, learn when the connection waits idle and may close it then. Receive
    // buffers come from `receiveBuffers` and go back to it between requests.
    HTTPConnection(asio::ip::tcp::socket socket, Limits limits, RequestBufferBudget::Share share = {},
                   std::shared_ptr<IPPConnectionSlots> slots = nullptr,
                   std::shared_ptr<ReceiveBufferPool> receiveBuffers = nullptr);
    ~HTTPConnection();
    HTTPConnection(const HTTPConnection&) = delete;
    HTTPConnection& operator=(const HTTPConnection&) = delete;

    // Starts the watchdog; call once, on the connection's executor.
    void startWatchdog();

    // The next request head; ends when the peer finished sending, stayed idle or was closed to
    // make room, between requests. Gives back the receive buffer's spare room first.
    asio::awaitable<HTTPReadResult<RequestHead>> readHead();
    // The next piece of a body, valid until the next read on this connection; none at its end.
    asio::awaitable<std::optional<std::span<const std::uint8_t>>> nextBodyPiece(BodyReader& body);
    // Reads a body to its end and drops it.
    asio::awaitable<void> drain(BodyReader& body);
    // Writes all bytes.
    asio::awaitable<void> send(std::span<const std::uint8_t> bytes);

    // The rest of the body is read from now on, at the minimum rate.
    void startBody();
    // No deadline until the next read or write: the server, not the peer, is busy.
    void holdDeadline() noexcept;

    // What this connection's request holds, charged to the server's budget.
    RequestBufferBudget::Share& bufferShare() noexcept { return share_; }

    // Whether the peer has finished sending.
    bool peerFinished() const noexcept { return reader_.inputFinished(); }
    // Whether the peer is gone or has stopped sending (a closed or reset socket, or the end of
    // its input), so that an answer would reach no one.
    bool peerGone() noexcept;
    // Whether a response can still be attempted: no socket failure and no timeout so far.
    bool usable() const noexcept { return !broken_ && !timedOut_ && socket_.is_open(); }

    // Ends the connection after a response that closes it while request bytes may still be
    // coming: stops sending, then reads and drops input for at most `linger`, so the peer gets the
    // response rather than a reset. Never throws.
    asio::awaitable<void> lingeringClose(Clock::duration linger);
    // Closes the socket and stops the watchdog. Never throws.
    void close() noexcept;
    // Closes a connection waiting idle for a request, to make room: its readHead() ends quietly.
    void closeIdle() noexcept;
    // Closes the connection to make room for another user's, idle or in the middle of a request;
    // the request then ends as if the peer had gone (HTTPError connectionClosed), silently.
    void evict() noexcept;
    // Whether evict() may pick this connection: it is open and its peer, not the server, is the
    // one awaited (nothing is cut while the server answers).
    bool evictable() const noexcept;
    // Waiting for a request, no byte of it yet.
    bool waitingIdle() const noexcept { return pace_ == Pace::idle && !timedOut_ && !closed_; }
    // When a byte last came from the peer or went to it (the accept, at first).
    Clock::time_point quietSince() const noexcept { return quietSince_; }

private:
    enum class Pace { idle, request, body, none, send, linger };
    enum class Received { bytes, finished, timedOut };

    asio::awaitable<Received> receive();
    std::size_t receiveSize();
    [[noreturn]] void fail(const std::error_code& error);
    [[noreturn]] void failTimedOut();
    void setPace(Pace pace, Clock::time_point deadline);
    void setDeadline(Clock::time_point deadline);
    // At the deadline: whether the body kept its rate over the window just ended (a new window
    // then begins); false for every other pace.
    bool bodyKeptPace();
    void expire() noexcept;
    void leaveIdle() noexcept;
    static asio::awaitable<void> watch(std::shared_ptr<HTTPConnection> self);

    asio::ip::tcp::socket socket_;
    asio::steady_timer watchdog_;
    const Limits limits_;
    RequestBufferBudget::Share share_;
    std::shared_ptr<IPPConnectionSlots> slots_;
    std::optional<IPPConnectionSlots::IdleEntry> idleEntry_;
    HTTPRequestReader reader_;
    Pace pace_ = Pace::idle;
    Pace expiredPace_ = Pace::none;
    Clock::time_point deadline_;
    Clock::time_point armedFor_ = Clock::time_point::max();  // when the watchdog's wait ends
    std::uint64_t received_ = 0;           // bytes received in all
    std::uint64_t receivedAtWindow_ = 0;   // at the start of the body's current rate window
    Clock::time_point quietSince_ = Clock::now();
    bool moreWaiting_ = false;  // the last receive filled the space it had
    bool timedOut_ = false;
    bool evicted_ = false;
    bool broken_ = false;
    bool closed_ = false;
};

}  // namespace pavlune
