#include "UserTurns.h"

#include <utility>

#include <asio/post.hpp>

namespace pavlune {

UserTurns::UserTurns(std::size_t threads) : threads_(threads == 0 ? 1 : threads) {}

UserTurns::~UserTurns() { close(); }

bool UserTurns::run(uid_t uid, Work work) {
    const std::lock_guard guard(queue_->lock);
    if (queue_->closed) return false;
    auto [waiting, first] = queue_->waiting.try_emplace(uid);
    waiting->second.push_back(std::move(work));
    // A user already waiting for a turn, or running, gets no second one.
    if (first) {
        queue_->turns.push_back(uid);
        asio::post(threads_, [queue = queue_, threads = threads_.get_executor()] { runNextTurn(queue, threads); });
    }
    return true;
}

bool UserTurns::run(Work work) {
    const std::lock_guard guard(queue_->lock);
    if (queue_->closed) return false;
    asio::post(threads_, std::move(work));
    return true;
}

void UserTurns::runNextTurn(const std::shared_ptr<Queue>& queue, asio::thread_pool::executor_type threads) {
    uid_t uid;
    Work work;
    {
        const std::lock_guard guard(queue->lock);
        if (queue->turns.empty()) return;
        uid = queue->turns.front();
        queue->turns.pop_front();
        auto& waiting = queue->waiting[uid];
        work = std::move(waiting.front());
        waiting.pop_front();
    }
    try {
        work();
    } catch (...) {
        // Work answers for itself; the turns go on.
    }
    work = nullptr;  // what it holds goes before the next turn
    const std::lock_guard guard(queue->lock);
    const auto waiting = queue->waiting.find(uid);
    if (waiting->second.empty()) {
        queue->waiting.erase(waiting);
        return;
    }
    // Behind every user already waiting. Posted even when closed: the threads are joined only
    // once the work taken has run, so what was taken still runs.
    queue->turns.push_back(uid);
    asio::post(threads, [queue, threads] { runNextTurn(queue, threads); });
}

void UserTurns::close() {
    {
        const std::lock_guard guard(queue_->lock);
        queue_->closed = true;
    }
    threads_.join();
}

}  // namespace pavlune
