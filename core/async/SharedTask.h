#pragma once

#include <exception>
#include <list>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <QCoro/QCoroTask>

#include "async/CancellationError.h"
#include "async/CancellationToken.h"
#include "async/ResumeLater.h"

namespace pavlune {

// One piece of running work that many callers can await. It takes over a started task (QCoro
// tasks run from their first line on), keeps its result (T must be copyable) or failure, and
// gives every waiter a copy of it. Waiters are woken in the order they began to wait. A waiter's
// cancellation ends only that wait; the work goes on for the others. Copies share the work.
template <typename T>
class SharedTask {
public:
    SharedTask() = default;
    explicit SharedTask(QCoro::Task<T> task) : state_(std::make_shared<State>()) {
        drive(state_, std::move(task));
    }

    bool isValid() const noexcept { return state_ != nullptr; }
    bool isDone() const noexcept { return state_ && state_->done; }

    // The work's result, or its failure rethrown. Throws CancellationError when `cancel` is
    // cancelled before the work ends (a finished work's result is given even then).
    QCoro::Task<T> wait(CancellationToken cancel = {}) const {
        std::shared_ptr<State> state = state_;
        if (!state->done) {
            cancel.throwIfCancelled();
            co_await Awaiter(*state, cancel);
        }
        if (state->error) std::rethrow_exception(state->error);
        // A copy for each waiter: QCoro's co_return moves from an lvalue it is given.
        if constexpr (!std::is_void_v<T>) co_return T(*state->value);
    }

private:
    struct Unit {};
    using Value = std::conditional_t<std::is_void_v<T>, Unit, T>;

    struct Waiter {
        std::coroutine_handle<> coroutine;
        typename std::list<Waiter*>::iterator position;
        CancellationRegistration registration;
        bool cancelled = false;
    };

    struct State {
        bool done = false;
        std::optional<Value> value;
        std::exception_ptr error;
        std::list<Waiter*> waiters;
    };

    class Awaiter {
    public:
        Awaiter(State& state, const CancellationToken& cancel) : state_(state), cancel_(cancel) {}
        bool await_ready() const noexcept { return state_.done; }
        void await_suspend(std::coroutine_handle<> coroutine) {
            waiter_.coroutine = coroutine;
            waiter_.position = state_.waiters.insert(state_.waiters.end(), &waiter_);
            waiter_.registration = cancel_.onCancel([this] {
                state_.waiters.erase(waiter_.position);
                waiter_.cancelled = true;
                resumeLater(waiter_.coroutine);
            });
        }
        void await_resume() const {
            if (waiter_.cancelled) throw CancellationError();
        }

    private:
        State& state_;
        const CancellationToken& cancel_;
        Waiter waiter_;
    };

    // Runs detached; the state lives as long as the work or any handle does.
    static QCoro::Task<> drive(std::shared_ptr<State> state, QCoro::Task<T> task) {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
                state->value.emplace();
            } else {
                state->value.emplace(co_await task);
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
        while (!state->waiters.empty()) {
            Waiter* waiter = state->waiters.front();
            state->waiters.pop_front();
            waiter->registration.reset();
            resumeLater(waiter->coroutine);
        }
    }

    std::shared_ptr<State> state_;
};

}  // namespace pavlune
