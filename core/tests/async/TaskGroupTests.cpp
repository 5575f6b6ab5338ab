/*
 * Checks how a TaskGroup looks after the children spawned into it: wait() ends once they have
 * ended, while a first failure, a cancelled parent token or dropping the group cancels those still
 * running. Children hand the token they are given to sleepFor, whose one-hour waits can end within
 * a test only through cancellation. A Gate holds other children back until the whole group has
 * been spawned.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "Gate.h"
#include "RunTask.h"
#include "async/CancellationError.h"
#include "async/Sleep.h"
#include "async/TaskGroup.h"

using namespace pavlune;
using namespace std::chrono_literals;
using testing_support::Gate;
using testing_support::runTask;

TEST(TaskGroup, WaitsForEveryChild) {
    TaskGroup group;
    Gate gate;
    std::vector<std::string> done;
    for (std::string name : {"a", "b", "c"}) {
        // The lambda's own capture must outlive the lambda call that started the child.
        group.spawn([&, name](const CancellationToken&) -> QCoro::Task<> {
            co_await gate.wait();
            done.push_back(name);
        });
    }
    EXPECT_EQ(group.running(), 3u);
    gate.open();
    runTask(group.wait());
    EXPECT_EQ(done, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(group.running(), 0u);
}

TEST(TaskGroup, FirstFailureCancelsTheRestAndIsRethrownAfterAllEnded) {
    TaskGroup group;
    Gate gate;
    std::vector<std::string> events;
    // Spawned first but logged second, because this sleep ends only after the failing child has
    // cancelled the token. Its rethrown CancellationError must not take the place of the "first"
    // error.
    group.spawn([&](const CancellationToken& token) -> QCoro::Task<> {
        try {
            co_await sleepFor(1h, token);
        } catch (const CancellationError&) {
            events.push_back("sleeper cancelled");
            throw;
        }
    });
    group.spawn([&](const CancellationToken&) -> QCoro::Task<> {
        co_await gate.wait();
        events.push_back("first failure");
        throw std::runtime_error("first");
    });
    // Whether this sleep begins before or after the failure, the cancelled token makes it throw,
    // so the line after it is not reached.
    group.spawn([&](const CancellationToken& token) -> QCoro::Task<> {
        co_await gate.wait();
        co_await sleepFor(1h, token);  // cancelled by the first failure
        events.push_back("unreachable");
    });
    gate.open();
    try {
        runTask(group.wait());
        FAIL() << "the group succeeded";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "first");
    }
    EXPECT_EQ(events, (std::vector<std::string>{"first failure", "sleeper cancelled"}));
    EXPECT_TRUE(group.token().isCancelled());
}

TEST(TaskGroup, ParentCancellationCancelsTheChildren) {
    CancellationToken parent;
    TaskGroup group(parent);
    group.spawn([](const CancellationToken& token) -> QCoro::Task<> { co_await sleepFor(1h, token); });
    group.spawn([](const CancellationToken& token) -> QCoro::Task<> { co_await sleepFor(1h, token); });
    parent.cancel();
    EXPECT_THROW(runTask(group.wait()), CancellationError);
}

TEST(TaskGroup, EmptyGroupAndLeftGroup) {
    {
        TaskGroup group;
        // With no children there is nothing to suspend for, so the task is ready without the event
        // loop.
        auto wait = group.wait();
        EXPECT_TRUE(wait.isReady());
    }
    // A group dropped without waiting cancels its children, which end by themselves.
    bool cancelled = false;
    {
        TaskGroup group;
        group.spawn([&](const CancellationToken& token) -> QCoro::Task<> {
            try {
                co_await sleepFor(1h, token);
            } catch (const CancellationError&) {
                cancelled = true;
            }
        });
    }
    // Cancelled sleepers are woken from the event loop, so it must run before the flag is read.
    // The flag lives outside the block because the child sets it after the group is gone.
    runTask(sleepFor(1ms));
    testing_support::drainEvents();
    EXPECT_TRUE(cancelled);
}
