#pragma once

#include <list>
#include <utility>

#include <QCoro/QCoroTask>

namespace pavlune {

namespace detail {

// The tasks started by detach() that have not ended. Holding them keeps work still running when
// the program exits (a status call to a daemon that has not answered yet) reachable, so the leak
// check at exit reports real leaks only. Never destroyed: the check runs after static destructors.
inline std::list<QCoro::Task<>>& detachedTasks() {
    static auto* tasks = new std::list<QCoro::Task<>>;
    return *tasks;
}

inline QCoro::Task<> awaitDetached(std::list<QCoro::Task<>>::iterator task) {
    try {
        co_await *task;
    } catch (...) {
        // Nobody awaits it: its failure has nowhere to go.
    }
    detachedTasks().erase(task);
}

}  // namespace detail

// Starts a task that nobody awaits: it runs on from its first line, and its end, a failure too,
// is dropped.
inline void detach(QCoro::Task<> task) {
    auto& tasks = detail::detachedTasks();
    detail::awaitDetached(tasks.insert(tasks.end(), std::move(task)));
}

}  // namespace pavlune
