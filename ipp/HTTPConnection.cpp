#include "HTTPConnection.h"

#include <poll.h>

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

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
constexpr auto receiveBufferUse = RequestBufferBudget::Use::receiveBuffer;
// The smallest receive, and the largest one for a head or an IPP part: those bytes are held
// until the request is whole, so they come in steps the buffer budget can follow. A document
// passes through in the reader's largest receives.
constexpr std::size_t smallestReceive = 1024;
constexpr std::size_t requestReceive = 65'536;
// A receive unless the last one filled its space: enough for a whole request without a
// document, so that the usual request costs no query of how much has arrived.
constexpr std::size_t firstReceive = 4096;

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

HTTPConnection::HTTPConnection(asio::ip::tcp::socket socket, Limits limits, RequestBufferBudget::Share share,
                               std::shared_ptr<IPPConnectionSlots> slots,
                               std::shared_ptr<ReceiveBufferPool> receiveBuffers)
    : socket_(std::move(socket)),
      watchdog_(socket_.get_executor()),
      limits_(limits),
      share_(std::move(share)),
      slots_(std::move(slots)),
      reader_(std::move(receiveBuffers)),
      deadline_(fromNow(limits.idleTimeout)) {
    // Receives follow a wait for readability; a wake-up without bytes must not block the strand.
    std::error_code ignored;
    socket_.non_blocking(true, ignored);
}

HTTPConnection::~HTTPConnection() { leaveIdle(); }

void HTTPConnection::startWatchdog() {
    asio::co_spawn(socket_.get_executor(), watch(shared_from_this()), asio::detached);
}

asio::awaitable<void> HTTPConnection::watch(std::shared_ptr<HTTPConnection> self) {
    while (!self->closed_) {
        if (Clock::now() >= self->deadline_) {
            if (self->bodyKeptPace()) continue;
            self->expire();
            co_return;
        }
        self->watchdog_.expires_at(self->deadline_);
        self->armedFor_ = self->deadline_;
        std::error_code ignored;
        co_await self->watchdog_.async_wait(asio::redirect_error(awaitable, ignored));
    }
}

bool HTTPConnection::bodyKeptPace() {
    if (pace_ != Pace::body) return false;
    const double windowSeconds = std::chrono::duration<double>(limits_.bodyRateWindow).count();
    const auto wanted = static_cast<std::uint64_t>(static_cast<double>(limits_.minimumBodyRate) * windowSeconds);
    if (received_ - receivedAtWindow_ < wanted) return false;
    receivedAtWindow_ = received_;
    deadline_ = fromNow(limits_.bodyRateWindow);
    return true;
}

void HTTPConnection::expire() noexcept {
    timedOut_ = true;
    expiredPace_ = pace_;
    std::error_code ignored;
    socket_.cancel(ignored);  // the pending wait, read or write ends with operation_aborted
}

void HTTPConnection::closeIdle() noexcept {
    if (pace_ != Pace::idle || timedOut_ || closed_) return;
    leaveIdle();
    expire();
}

void HTTPConnection::evict() noexcept {
    if (timedOut_ || closed_) return;
    evicted_ = true;
    leaveIdle();
    expire();
}

bool HTTPConnection::evictable() const noexcept {
    return !timedOut_ && !closed_ && !broken_ && pace_ != Pace::none && pace_ != Pace::linger;
}

void HTTPConnection::leaveIdle() noexcept {
    if (!idleEntry_) return;
    slots_->leaveIdle(*idleEntry_);
    idleEntry_.reset();
}

void HTTPConnection::setPace(Pace pace, Clock::time_point deadline) {
    pace_ = pace;
    setDeadline(deadline);
}

void HTTPConnection::setDeadline(Clock::time_point deadline) {
    deadline_ = deadline;
    // A deadline after the watchdog's wake-up is noticed when it wakes; only an earlier one needs
    // a new wait. Each request moves its deadlines back and forth: re-arming the timer for every
    // move would cost a system call or two a request.
    if (deadline < armedFor_) watchdog_.cancel();
}

void HTTPConnection::startBody() {
    receivedAtWindow_ = received_;
    const bool rated = limits_.minimumBodyRate > 0 && limits_.bodyRateWindow > Clock::duration::zero();
    setPace(Pace::body, rated ? fromNow(limits_.bodyRateWindow) : Clock::time_point::max());
}

void HTTPConnection::holdDeadline() noexcept {
    pace_ = Pace::none;
    deadline_ = Clock::time_point::max();
}

void HTTPConnection::fail(const std::error_code& error) {
    if (timedOut_) failTimedOut();
    broken_ = true;
    if (peerWentAway(error)) throw HTTPError::connectionClosed();
    throw std::system_error(error);
}

void HTTPConnection::failTimedOut() {
    broken_ = true;
    // Made room for another user: logged, counted, where that was decided.
    if (evicted_) throw HTTPError::connectionClosed();
    const char* what = "connection idle";
    switch (expiredPace_) {
    case Pace::request:
        what = "request not received in time";
        break;
    case Pace::body:
        what = "body below the minimum rate";
        break;
    case Pace::send:
        what = "response not taken in time";
        break;
    case Pace::idle:
    case Pace::none:
    case Pace::linger:
        break;
    }
    throw std::system_error(std::make_error_code(std::errc::timed_out), what);
}

std::size_t HTTPConnection::receiveSize() {
    std::size_t size = firstReceive;
    if (moreWaiting_) {
        // The last receive filled its space: sized by what has arrived.
        std::error_code error;
        const std::size_t available = socket_.available(error);
        const std::size_t largest = pace_ == Pace::body ? HTTPRequestReader::maxReceiveSize : requestReceive;
        size = std::clamp<std::size_t>(error ? 0 : available, smallestReceive, largest);
    }
    // What the budget lets the buffer hold; the bytes already buffered stay.
    const std::size_t room = share_.room(receiveBufferUse);
    const std::size_t buffered = reader_.buffered().size();
    if (room <= buffered) throw RequestBufferBudget::Exhausted();
    return std::min(size, room - buffered);
}

asio::awaitable<HTTPConnection::Received> HTTPConnection::receive() {
    for (;;) {
        if (timedOut_) co_return Received::timedOut;
        // Wait for bytes before taking a buffer for them: a waiting connection holds none.
        if (pace_ == Pace::idle && slots_ && !idleEntry_) idleEntry_ = slots_->enterIdle(*this);
        std::error_code error;
        co_await socket_.async_wait(asio::socket_base::wait_read, asio::redirect_error(awaitable, error));
        leaveIdle();
        if (timedOut_) co_return Received::timedOut;
        if (error) fail(error);

        const std::size_t size = receiveSize();
        const std::span<std::uint8_t> space = reader_.receiveBuffer(size, share_.room(receiveBufferUse));
        if (!share_.hold(receiveBufferUse, reader_.capacity())) throw RequestBufferBudget::Exhausted();
        const std::size_t count = socket_.read_some(asio::buffer(space.data(), space.size()), error);
        if (error == asio::error::would_block || error == asio::error::try_again) continue;
        if (!error) {
            moreWaiting_ = count == space.size();
            reader_.commitReceived(count);
            received_ += count;
            quietSince_ = Clock::now();
            co_return Received::bytes;
        }
        if (error == asio::error::eof) {
            reader_.finishInput();
            co_return Received::finished;
        }
        fail(error);
    }
}

asio::awaitable<HTTPReadResult<RequestHead>> HTTPConnection::readHead() {
    // Between requests the connection keeps only the bytes it has (a pipelined next request).
    reader_.releaseSpace();
    share_.hold(receiveBufferUse, reader_.capacity());
    bool started = !reader_.buffered().empty();
    setPace(started ? Pace::request : Pace::idle,
            fromNow(started ? limits_.requestTimeout : limits_.idleTimeout));
    for (;;) {
        HTTPReadResult<RequestHead> head = reader_.readHead();
        if (!head.needsMore()) co_return head;
        const Received received = co_await receive();
        if (received == Received::timedOut) {
            // Idle, or closed to make room, before a request: a quiet end.
            if (!started) co_return HTTPReadResult<RequestHead>::end();
            failTimedOut();
        }
        if (!started && !reader_.buffered().empty()) {
            // The deadline of the whole head and IPP part runs from their first byte.
            started = true;
            setPace(Pace::request, fromNow(limits_.requestTimeout));
        }
    }
}

asio::awaitable<std::optional<std::span<const std::uint8_t>>> HTTPConnection::nextBodyPiece(BodyReader& body) {
    for (;;) {
        HTTPReadResult<std::span<const std::uint8_t>> piece = body.next(reader_);
        if (piece.hasValue()) co_return *piece;
        if (piece.isEnd()) co_return std::nullopt;
        const Received received = co_await receive();
        if (received == Received::timedOut) failTimedOut();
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
    if (timedOut_) failTimedOut();
    // Within a request ("100 Continue") the request's deadline stands.
    const bool ownDeadline = pace_ != Pace::request;
    if (ownDeadline) setPace(Pace::send, fromNow(limits_.sendTimeout));
    // Most answers fit in the socket's send buffer at once: written here, the coroutine goes on
    // without a round through the event loop (which would poll for events once more). Only what
    // does not fit waits for the peer.
    std::error_code error;
    const std::size_t written = socket_.write_some(asio::buffer(bytes.data(), bytes.size()), error);
    if (error == asio::error::would_block || error == asio::error::try_again) error.clear();
    if (error) fail(error);
    if (written < bytes.size()) {
        const std::span<const std::uint8_t> rest = bytes.subspan(written);
        co_await asio::async_write(socket_, asio::buffer(rest.data(), rest.size()), asio::redirect_error(awaitable, error));
        if (error) fail(error);
    }
    quietSince_ = Clock::now();
    if (ownDeadline) holdDeadline();
}

bool HTTPConnection::peerGone() noexcept {
    if (reader_.inputFinished() || broken_ || timedOut_ || !socket_.is_open()) return true;
    pollfd entry{socket_.native_handle(), POLLRDHUP, 0};
    if (::poll(&entry, 1, 0) <= 0) return false;
    return (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

asio::awaitable<void> HTTPConnection::lingeringClose(Clock::duration linger) {
    if (usable() && !peerFinished()) {
        std::error_code error;
        socket_.shutdown(asio::ip::tcp::socket::shutdown_send, error);
        setPace(Pace::linger, fromNow(linger));
        std::vector<std::uint8_t> dropped(4096);
        while (!error && !timedOut_) {
            co_await socket_.async_read_some(asio::buffer(dropped), asio::redirect_error(awaitable, error));
        }
    }
    close();
}

void HTTPConnection::close() noexcept {
    closed_ = true;
    leaveIdle();
    try {
        watchdog_.cancel();
    } catch (...) {
    }
    std::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

}  // namespace pavlune
