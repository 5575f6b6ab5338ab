/*
 * Runs coroutine children against one shared State: each child holds a reference to it, counts
 * itself out at its end, and the last one wakes the waiter. The count, error and handle are plain
 * fields, so a group and its children belong on one thread.
 */
#include "async/TaskGroup.h"

#include <cassert>

#include "async/ResumeLater.h"

namespace pavlune {

class TaskGroup::Awaiter {
public:
    explicit Awaiter(State& state) : state_(state) {}
    bool await_ready() const noexcept { return state_.running == 0; }
    void await_suspend(std::coroutine_handle<> coroutine) noexcept {
        assert(!state_.waiter && "one waiter at a time");
        state_.waiter = coroutine;
    }
    void await_resume() const noexcept {}

private:
    State& state_;
};

TaskGroup::TaskGroup(const CancellationToken& parent)
    : state_(std::make_shared<State>(parent.child())) {}

TaskGroup::~TaskGroup() {
    if (state_->running > 0) state_->token.cancel();
}

QCoro::Task<> TaskGroup::wait() {
    // Keeps the state alive if the group is destroyed during the suspension.
    std::shared_ptr<State> state = state_;
    co_await Awaiter(*state);
    if (state->firstError) std::rethrow_exception(state->firstError);
}

void TaskGroup::State::fail(std::exception_ptr error) {
    if (firstError) return;
    firstError = std::move(error);
    token.cancel();
}

void TaskGroup::State::childEnded() {
    --running;
    if (running == 0 && waiter) {
        // Cleared before the resumption, so a later wait() finds the slot free.
        std::coroutine_handle<> next = std::exchange(waiter, nullptr);
        resumeLater(next);
    }
}

}  // namespace pavlune
