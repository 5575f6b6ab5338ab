#pragma once

#include <cstddef>
#include <list>

#include <QCoro/QCoroTask>

#include "async/CancellationToken.h"

namespace pavlune {

// A counting semaphore for coroutines on the main thread. Waiters get permits strictly in the
// order they asked: a released permit is handed to the longest waiter directly, so a newcomer
// cannot take it first. A waiter whose token is cancelled leaves the queue with
// CancellationError and takes no permit; once handed its permit it is no longer cancellable.
// The semaphore must outlive its permits and waiters.
class AsyncSemaphore {
public:
    // Returns its permit when it ends (or on release()).
    class Permit {
    public:
        Permit() = default;
        Permit(Permit&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
        Permit& operator=(Permit&& other) noexcept;
        Permit(const Permit&) = delete;
        Permit& operator=(const Permit&) = delete;
        ~Permit() { release(); }

        void release() noexcept;
        explicit operator bool() const noexcept { return owner_ != nullptr; }

    private:
        friend class AsyncSemaphore;
        explicit Permit(AsyncSemaphore* owner) : owner_(owner) {}
        AsyncSemaphore* owner_ = nullptr;
    };

    explicit AsyncSemaphore(std::size_t permits);
    AsyncSemaphore(const AsyncSemaphore&) = delete;
    AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;
    ~AsyncSemaphore();

    // A permit, at once when one is free and nobody waits, else after the waiters before this
    // one. Throws CancellationError when `cancel` is (or becomes, while waiting) cancelled.
    QCoro::Task<Permit> acquire(CancellationToken cancel = {});

    std::size_t available() const noexcept { return available_; }
    std::size_t waiting() const noexcept { return waiters_.size(); }

private:
    struct Waiter;
    class Awaiter;

    void release() noexcept;

    std::size_t available_;
    std::list<Waiter*> waiters_;
};

}  // namespace pavlune
