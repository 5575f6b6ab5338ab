#pragma once

#include <concepts>
#include <coroutine>
#include <cstddef>
#include <exception>
#include <memory>
#include <utility>

#include <QCoro/QCoroTask>

#include "async/CancellationToken.h"

namespace pavlune {

// Child tasks that succeed or fail together. The first child to fail cancels the group's token,
// which every child is given; `wait` then still waits for every child to end, and rethrows that
// first failure (later ones, typically CancellationError, are dropped). Cancelling the parent
// token given at creation cancels the group the same way.
class TaskGroup {
public:
    explicit TaskGroup(const CancellationToken& parent = {});
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;
    // A group left without waiting cancels its children; they end on their own.
    ~TaskGroup();

    const CancellationToken& token() const noexcept { return state_->token; }

    // Starts `work(token())` as a child. `work` is kept until the child ends, so a lambda's
    // captures stay valid for the coroutine it starts.
    template <typename Work>
        requires std::invocable<Work&, const CancellationToken&>
    void spawn(Work work) {
        ++state_->running;
        run(state_, std::move(work));
    }

    // Waits until no child is running; rethrows the first failure. One waiter at a time.
    QCoro::Task<> wait();

    std::size_t running() const noexcept { return state_->running; }

private:
    struct State {
        explicit State(CancellationToken t) : token(std::move(t)) {}
        CancellationToken token;
        std::size_t running = 0;
        std::exception_ptr firstError;
        std::coroutine_handle<> waiter;

        void fail(std::exception_ptr error);
        void childEnded();
    };

    class Awaiter;

    template <typename Work>
    static QCoro::Task<> run(std::shared_ptr<State> state, Work work) {
        try {
            co_await work(state->token);
        } catch (...) {
            state->fail(std::current_exception());
        }
        state->childEnded();
    }

    std::shared_ptr<State> state_;
};

}  // namespace pavlune
