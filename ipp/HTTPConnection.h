#pragma once

#include <chrono>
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
#include "RequestHead.h"

namespace pavlune {

// One accepted TCP connection of the IPP server: the socket, the HTTP reader it feeds, and a
// watchdog that closes a connection on which no byte moved for the idle timeout. Every
// operation runs on the connection's executor (the server's strand), one at a time.
//
// Failures: the peer ending the connection mid-request, or resetting it, is HTTPError
// connectionClosed; the idle timeout in the middle of a request is a std::system_error
// (timed_out); other socket errors are std::system_error. After any of them the connection is
// not used again except for close().
class HTTPConnection : public std::enable_shared_from_this<HTTPConnection> {
public:
    using Clock = std::chrono::steady_clock;

    HTTPConnection(asio::ip::tcp::socket socket, Clock::duration idleTimeout);

    // Starts the idle watchdog; call once, on the connection's executor.
    void startWatchdog();

    // The next request head; ends when the peer finished sending, or stayed idle, between requests.
    asio::awaitable<HTTPReadResult<RequestHead>> readHead();
    // The next piece of a body, valid until the next read on this connection; none at its end.
    asio::awaitable<std::optional<std::span<const std::uint8_t>>> nextBodyPiece(BodyReader& body);
    // Reads a body to its end and drops it.
    asio::awaitable<void> drain(BodyReader& body);
    // Writes all bytes.
    asio::awaitable<void> send(std::span<const std::uint8_t> bytes);

    // Whether the peer has finished sending.
    bool peerFinished() const noexcept { return reader_.inputFinished(); }
    // Whether a response can still be attempted: no socket failure and no timeout so far.
    bool usable() const noexcept { return !broken_ && !timedOut_ && socket_.is_open(); }

    // Ends the connection after a response that closes it while request bytes may still be
    // coming: stops sending, then reads and drops input for at most `linger`, so the peer gets the
    // response rather than a reset. Never throws.
    asio::awaitable<void> lingeringClose(Clock::duration linger);
    // Closes the socket and stops the watchdog. Never throws.
    void close() noexcept;
    // No idle timeout until the next read or write: the server, not the peer, is busy.
    void holdIdleTimeout() noexcept { deadline_ = Clock::time_point::max(); }

private:
    enum class Received { bytes, finished, timedOut };
    asio::awaitable<Received> receive();
    [[noreturn]] void fail(const std::error_code& error);
    void setDeadline(Clock::time_point deadline);
    static asio::awaitable<void> watch(std::shared_ptr<HTTPConnection> self);

    asio::ip::tcp::socket socket_;
    asio::steady_timer watchdog_;
    Clock::duration idleTimeout_;
    Clock::time_point deadline_;
    HTTPRequestReader reader_;
    bool timedOut_ = false;
    bool broken_ = false;
    bool closed_ = false;
};

}  // namespace pavlune
