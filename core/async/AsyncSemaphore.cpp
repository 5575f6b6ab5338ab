#include "async/AsyncSemaphore.h"

#include <cassert>

#include "async/CancellationError.h"
#include "async/ResumeLater.h"

namespace pavlune {

struct AsyncSemaphore::Waiter {
    std::coroutine_handle<> coroutine;
    std::list<Waiter*>::iterator position;
    CancellationRegistration registration;
    bool cancelled = false;
};

class AsyncSemaphore::Awaiter {
public:
    Awaiter(AsyncSemaphore& semaphore, const CancellationToken& cancel)
        : semaphore_(semaphore), cancel_(cancel) {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> coroutine) {
        waiter_.coroutine = coroutine;
        waiter_.position = semaphore_.waiters_.insert(semaphore_.waiters_.end(), &waiter_);
        waiter_.registration = cancel_.onCancel([this] {
            semaphore_.waiters_.erase(waiter_.position);
            waiter_.cancelled = true;
            resumeLater(waiter_.coroutine);
        });
    }

    void await_resume() const {
        if (waiter_.cancelled) throw CancellationError();
    }

private:
    AsyncSemaphore& semaphore_;
    const CancellationToken& cancel_;
    Waiter waiter_;
};

AsyncSemaphore::Permit& AsyncSemaphore::Permit::operator=(Permit&& other) noexcept {
    if (this != &other) {
        release();
        owner_ = other.owner_;
        other.owner_ = nullptr;
    }
    return *this;
}

void AsyncSemaphore::Permit::release() noexcept {
    if (owner_) {
        AsyncSemaphore* owner = owner_;
        owner_ = nullptr;
        owner->release();
    }
}

AsyncSemaphore::AsyncSemaphore(std::size_t permits) : available_(permits) {}

AsyncSemaphore::~AsyncSemaphore() { assert(waiters_.empty()); }

QCoro::Task<AsyncSemaphore::Permit> AsyncSemaphore::acquire(CancellationToken cancel) {
    cancel.throwIfCancelled();
    if (available_ > 0 && waiters_.empty()) {
        --available_;
        co_return Permit(this);
    }
    // The releaser hands the permit over before waking us, so it is ours when we resume.
    co_await Awaiter(*this, cancel);
    co_return Permit(this);
}

void AsyncSemaphore::release() noexcept {
    if (waiters_.empty()) {
        ++available_;
        return;
    }
    Waiter* next = waiters_.front();
    waiters_.pop_front();
    next->registration.reset();
    resumeLater(next->coroutine);
}

}  // namespace pavlune
