#include "HTTPConnection.h"

#include <system_error>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "HTTPError.h"

namespace pavlune {

namespace {

constexpr auto awaitable = asio::use_awaitable;

std::system_error idleTimeoutError() {
    return std::system_error(std::make_error_code(std::errc::timed_out), "connection idle");
}

// `delay` from now, saturating, so a very long timeout cannot overflow the clock.
HTTPConnection::Clock::time_point fromNow(HTTPConnection::Clock::duration delay) {
    const HTTPConnection::Clock::time_point now = HTTPConnection::Clock::now();
    return delay >= HTTPConnection::Clock::time_point::max() - now ? HTTPConnection::Clock::time_point::max() : now + delay;
}

// Errors that mean the peer went away; like a clean end in the middle of a request, they are
// not worth a log line.
bool peerWentAway(const std::error_code& error) {
    return error == asio::error::connection_reset || error == asio::error::broken_pipe ||
           error == asio::error::connection_aborted || error == asio::error::eof;
}

}  // namespace

HTTPConnection::HTTPConnection(asio::ip::tcp::socket socket, Clock::duration idleTimeout)
    : socket_(std::move(socket)),
      watchdog_(socket_.get_executor()),
      idleTimeout_(idleTimeout),
      deadline_(fromNow(idleTimeout)) {}

void HTTPConnection::startWatchdog() {
    asio::co_spawn(socket_.get_executor(), watch(shared_from_this()), asio::detached);
}

asio::awaitable<void> HTTPConnection::watch(std::shared_ptr<HTTPConnection> self) {
    while (!self->closed_) {
        if (Clock::now() >= self->deadline_) {
            self->timedOut_ = true;
            std::error_code ignored;
            self->socket_.cancel(ignored);  // the pending read or write ends with operation_aborted
            co_return;
        }
        self->watchdog_.expires_at(self->deadline_);
        std::error_code ignored;
        co_await self->watchdog_.async_wait(asio::redirect_error(awaitable, ignored));
    }
}

void HTTPConnection::setDeadline(Clock::time_point deadline) {
    const bool earlier = deadline < deadline_;
    deadline_ = deadline;
    // A later deadline is noticed when the watchdog wakes; an earlier one needs a new wait.
    if (earlier) watchdog_.cancel();
}

void HTTPConnection::fail(const std::error_code& error) {
    broken_ = true;
    if (timedOut_) throw idleTimeoutError();
    if (peerWentAway(error)) throw HTTPError::connectionClosed();
    throw std::system_error(error);
}

asio::awaitable<HTTPConnection::Received> HTTPConnection::receive() {
    if (timedOut_) co_return Received::timedOut;
    const std::span<std::uint8_t> space = reader_.receiveBuffer();
    setDeadline(fromNow(idleTimeout_));
    std::error_code error;
    const std::size_t count =
        co_await socket_.async_read_some(asio::buffer(space.data(), space.size()), asio::redirect_error(awaitable, error));
    if (!error) {
        reader_.commitReceived(count);
        co_return Received::bytes;
    }
    if (error == asio::error::eof) {
        reader_.finishInput();
        co_return Received::finished;
    }
    if (timedOut_) co_return Received::timedOut;
    fail(error);
}

asio::awaitable<HTTPReadResult<RequestHead>> HTTPConnection::readHead() {
    for (;;) {
        HTTPReadResult<RequestHead> head = reader_.readHead();
        if (!head.needsMore()) co_return head;
        const Received received = co_await receive();
        if (received == Received::timedOut) {
            // Idle between requests is a quiet end of a kept-alive connection.
            if (reader_.buffered().empty()) co_return HTTPReadResult<RequestHead>::end();
            broken_ = true;
            throw idleTimeoutError();
        }
    }
}

asio::awaitable<std::optional<std::span<const std::uint8_t>>> HTTPConnection::nextBodyPiece(BodyReader& body) {
    for (;;) {
        HTTPReadResult<std::span<const std::uint8_t>> piece = body.next(reader_);
        if (piece.hasValue()) co_return *piece;
        if (piece.isEnd()) co_return std::nullopt;
        const Received received = co_await receive();
        if (received == Received::timedOut) {
            broken_ = true;
            throw idleTimeoutError();
        }
    }
}

asio::awaitable<void> HTTPConnection::drain(BodyReader& body) {
    // (No co_await inside a loop condition: g++ 12 miscompiles it.)
    for (;;) {
        const std::optional<std::span<const std::uint8_t>> piece = co_await nextBodyPiece(body);
        if (!piece) break;
    }
}

asio::awaitable<void> HTTPConnection::send(std::span<const std::uint8_t> bytes) {
    if (timedOut_) {
        broken_ = true;
        throw idleTimeoutError();
    }
    setDeadline(fromNow(idleTimeout_));
    std::error_code error;
    co_await asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()), asio::redirect_error(awaitable, error));
    if (error) fail(error);
}

asio::awaitable<void> HTTPConnection::lingeringClose(Clock::duration linger) {
    if (usable() && !peerFinished()) {
        std::error_code error;
        socket_.shutdown(asio::ip::tcp::socket::shutdown_send, error);
        setDeadline(fromNow(linger));
        while (!error && !timedOut_) {
            const std::span<std::uint8_t> space = reader_.receiveBuffer();
            co_await socket_.async_read_some(asio::buffer(space.data(), space.size()), asio::redirect_error(awaitable, error));
        }
    }
    close();
}

void HTTPConnection::close() noexcept {
    closed_ = true;
    try {
        watchdog_.cancel();
    } catch (...) {
    }
    std::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

}  // namespace pavlune
