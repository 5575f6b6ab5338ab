#include "async/RunOnPool.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

namespace pavlune {

QCoro::Task<> runOnPool(std::function<void()> work) {
    // Built before the await: GCC 12 mishandles a lambda inside a co_await expression.
    auto job = [work = std::move(work)] {
        try {
            work();
            return std::exception_ptr();
        } catch (...) {
            return std::current_exception();
        }
    };
    QFuture<std::exception_ptr> done = QtConcurrent::run(std::move(job));
    const std::exception_ptr failure = co_await done;
    if (failure) std::rethrow_exception(failure);
}

}  // namespace pavlune
