#pragma once

#include <coroutine>
#include <vector>

#include <QCoro/QCoroTask>

#include "async/ResumeLater.h"

namespace testing_support {

// A door that coroutines wait at until the test opens it.
class Gate {
public:
    QCoro::Task<> wait() {
        if (!open_) co_await Awaiter{*this};
    }
    void open() {
        open_ = true;
        for (auto waiter : waiters_) pavlune::resumeLater(waiter);
        waiters_.clear();
    }
    bool isOpen() const { return open_; }
    std::size_t waiting() const { return waiters_.size(); }

private:
    struct Awaiter {
        Gate& gate;
        bool await_ready() const noexcept { return gate.open_; }
        void await_suspend(std::coroutine_handle<> h) { gate.waiters_.push_back(h); }
        void await_resume() const noexcept {}
    };
    bool open_ = false;
    std::vector<std::coroutine_handle<>> waiters_;
};

}  // namespace testing_support
