#pragma once

#include <cstddef>
#include <list>
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

namespace pavlune {

class HTTPConnection;

// The IPP server's connection slots: how many connections are served, which of them wait idle
// for a request (no byte of it yet), and the listener's wait for a slot to come free. When every
// slot is taken, the connection idle the longest gives way to a new one: an idle connection
// costs its peer nothing to reopen, while a peer in the middle of a request would lose it. Used
// on the server's strand only.
class IPPConnectionSlots {
public:
    using IdleEntry = std::list<HTTPConnection*>::iterator;

    IPPConnectionSlots(asio::any_io_executor strand, std::size_t capacity);
    IPPConnectionSlots(const IPPConnectionSlots&) = delete;
    IPPConnectionSlots& operator=(const IPPConnectionSlots&) = delete;

    // One taken slot, given back when it goes.
    class Slot {
    public:
        explicit Slot(std::shared_ptr<IPPConnectionSlots> slots) noexcept : slots_(std::move(slots)) {}
        ~Slot();
        Slot(Slot&& other) noexcept = default;
        Slot& operator=(Slot&&) = delete;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

    private:
        std::shared_ptr<IPPConnectionSlots> slots_;
    };

    std::size_t capacity() const noexcept { return capacity_; }
    std::size_t taken() const noexcept { return taken_; }
    bool full() const noexcept { return taken_ >= capacity_; }
    std::size_t idleCount() const noexcept { return idle_.size(); }

    // Takes a slot for an accepted connection, even when full (the caller checks first).
    static Slot take(const std::shared_ptr<IPPConnectionSlots>& slots);

    // A connection starts or stops waiting idle; leave() takes what enter() gave.
    IdleEntry enterIdle(HTTPConnection& connection);
    void leaveIdle(IdleEntry entry) noexcept;

    // Closes the connection that has been idle the longest; false when none is idle. Its slot
    // comes free once its coroutine has ended, a moment later on the strand.
    bool closeOldestIdle();
    // Closes every idle connection (a graceful stop).
    void closeAllIdle();

    // Waits until a slot is given back or wake() is called.
    asio::awaitable<void> awaitRelease();
    void wake() noexcept;

private:
    void release() noexcept;

    std::size_t capacity_;
    std::size_t taken_ = 0;
    std::list<HTTPConnection*> idle_;  // longest idle first
    asio::steady_timer released_;
};

}  // namespace pavlune
