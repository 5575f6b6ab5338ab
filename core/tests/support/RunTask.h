#pragma once

// Runs a coroutine to its end from a test: spins the event loop until the task has finished and
// returns its result or rethrows its failure. A task still running after `limit` ends the test
// program, so a lost wake-up shows as a clear failure instead of a hang.

#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>

namespace testing_support {

namespace detail {
template <typename T>
struct Outcome {
    bool done = false;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
};

template <typename T>
QCoro::Task<> collect(QCoro::Task<T> task, Outcome<T>& outcome, QEventLoop& loop) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            outcome.value.emplace(true);
        } else {
            outcome.value.emplace(co_await task);
        }
    } catch (...) {
        outcome.error = std::current_exception();
    }
    outcome.done = true;
    loop.quit();
}
}  // namespace detail

template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    QEventLoop loop;
    detail::Outcome<T> outcome;
    detail::collect(std::move(task), outcome, loop);
    if (!outcome.done) {
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { qFatal("a test task did not finish"); });
        watchdog.start(limit);
        loop.exec();
    }
    if (outcome.error) std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>) return std::move(*outcome.value);
}

// Lets the event loop run the wake-ups queued so far (and those they queue in turn).
inline void drainEvents() {
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Longer: for work that passes between the pool and the loop several times.
inline void settle() {
    for (int i = 0; i < 20; ++i) drainEvents();
}

}  // namespace testing_support
