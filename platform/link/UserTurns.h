#pragma once

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <asio/thread_pool.hpp>

namespace pavlune {

// Work run on a few threads of its own, in turns per local user: one user's work runs one piece
// at a time, in the order given, and users with work waiting are served in rotation, so no user's
// flood of costly calls holds the threads from another's. Safe from any thread.
class UserTurns {
public:
    using Work = std::function<void()>;

    explicit UserTurns(std::size_t threads);
    // close().
    ~UserTurns();
    UserTurns(const UserTurns&) = delete;
    UserTurns& operator=(const UserTurns&) = delete;

    // Runs `work` in `uid`'s turn. False, and the work dropped, once closed.
    bool run(uid_t uid, Work work);
    // Runs `work` as soon as a thread is free, outside every turn. False once closed.
    bool run(Work work);
    // Takes no more work and waits until the work already taken has run. Not from one of its own
    // threads.
    void close();

private:
    struct Queue {
        std::mutex lock;  // guards the fields below
        bool closed = false;
        std::map<uid_t, std::deque<Work>> waiting;  // a user with an entry has work waiting or running
        std::deque<uid_t> turns;                    // users with work waiting and none running, in order
    };

    static void runNextTurn(const std::shared_ptr<Queue>& queue, asio::thread_pool::executor_type threads);

    asio::thread_pool threads_;
    const std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
};

}  // namespace pavlune
