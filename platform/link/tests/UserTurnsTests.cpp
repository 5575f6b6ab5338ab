// Work in turns per user: the order one thread runs it in, and that one user's work never runs
// twice at once however many threads there are.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "UserTurns.h"

using namespace pavlune;

namespace {

TEST(UserTurnsTest, UsersWithWorkWaitingTakeTurnsEachUsersWorkInItsOrder) {
    UserTurns turns(1);
    std::mutex lock;
    std::vector<std::string> ran;
    const auto record = [&](std::string name) {
        return [&, name] {
            const std::lock_guard guard(lock);
            ran.push_back(name);
        };
    };
    // The one thread is held by user 1's first piece while the rest is handed over.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(turns.run(1, [&, released] {
        released.wait();
        record("1a")();
    }));
    for (const auto& [uid, name] : std::vector<std::pair<uid_t, std::string>>{
             {1, "1b"}, {1, "1c"}, {2, "2a"}, {2, "2b"}, {3, "3a"}}) {
        ASSERT_TRUE(turns.run(uid, record(name)));
    }
    release.set_value();
    turns.close();
    EXPECT_EQ(ran, (std::vector<std::string>{"1a", "2a", "3a", "1b", "2b", "1c"}));
    EXPECT_FALSE(turns.run(1, record("after")));
    EXPECT_FALSE(turns.run(record("after")));
}

TEST(UserTurnsTest, OneUsersWorkRunsOneAtATimeOnManyThreadsAndAllOfItRunsBeforeClose) {
    UserTurns turns(4);
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> done{0};
    std::vector<int> order;  // touched by one piece at a time, if the turns hold
    for (int i = 0; i < 200; ++i) {
        turns.run(7, [&, i] {
            if (running.fetch_add(1) != 0) ++overlaps;
            order.push_back(i);
            running.fetch_sub(1);
        });
        turns.run([&] { ++done; });  // outside the turns, beside them
    }
    turns.close();
    EXPECT_EQ(overlaps.load(), 0);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(done.load(), 200);
}

}  // namespace
