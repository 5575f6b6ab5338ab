/*
 * Checks that work handed to a SharedTask runs once and serves its waiters alike, whether it ends
 * with a value, an exception or nothing. The work stops at a Gate, so waiters can line up before
 * it finishes; opening the gate lets it go on, and runTask carries a waiter to its end and passes
 * on its result or exception. Gate and counter are locals taken by reference, so they must outlive
 * the work.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Gate.h"
#include "RunTask.h"
#include "async/CancellationError.h"
#include "async/SharedTask.h"

using namespace pavlune;
using testing_support::drainEvents;
using testing_support::Gate;
using testing_support::runTask;

namespace {

// The counter goes up before the first suspension, so a second start of the work would show even
// if it never got past the gate.
QCoro::Task<std::string> work(Gate& gate, int& runs, bool fail = false) {
    ++runs;
    co_await gate.wait();
    if (fail) throw std::runtime_error("work failed");
    co_return std::string("result");
}

}  // namespace

TEST(SharedTask, EveryWaiterGetsTheOneResultInWaitingOrder) {
    Gate gate;
    int runs = 0;
    SharedTask<std::string> shared(work(gate, runs));
    std::vector<int> order;
    std::vector<std::string> results(3);
    auto waiter = [&](int i) -> QCoro::Task<> {
        results[i] = co_await shared.wait();
        order.push_back(i);
    };
    // QCoro tasks start running when called, so these lines queue the waiters as 2, 0, 1. The
    // different runTask order below shows that waking follows the queue.
    auto w2 = waiter(2);
    auto w0 = waiter(0);
    auto w1 = waiter(1);
    EXPECT_FALSE(shared.isDone());
    gate.open();
    runTask(std::move(w0));
    runTask(std::move(w1));
    runTask(std::move(w2));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(order, (std::vector<int>{2, 0, 1}));
    EXPECT_EQ(results, (std::vector<std::string>(3, "result")));

    // Later waiters get the kept result at once, even with a cancelled token.
    CancellationToken cancelled;
    cancelled.cancel();
    auto late = shared.wait(cancelled);
    EXPECT_TRUE(late.isReady());
    EXPECT_EQ(runTask(std::move(late)), "result");
}

TEST(SharedTask, EveryWaiterGetsTheFailure) {
    Gate gate;
    int runs = 0;
    SharedTask<std::string> shared(work(gate, runs, true));
    auto a = shared.wait();
    auto b = shared.wait();
    gate.open();
    EXPECT_THROW(runTask(std::move(a)), std::runtime_error);
    EXPECT_THROW(runTask(std::move(b)), std::runtime_error);
    EXPECT_TRUE(shared.isDone());
    EXPECT_EQ(runs, 1);
}

TEST(SharedTask, CancelledWaiterLeavesAloneWhileTheWorkGoesOn) {
    Gate gate;
    int runs = 0;
    SharedTask<std::string> shared(work(gate, runs));
    CancellationToken cancel;
    auto leaving = shared.wait(cancel);
    auto staying = shared.wait();
    // The gate is still shut here, so the leaving waiter can end through its token and not through
    // a result.
    cancel.cancel();
    EXPECT_THROW(runTask(std::move(leaving)), CancellationError);
    EXPECT_FALSE(shared.isDone());
    gate.open();
    EXPECT_EQ(runTask(std::move(staying)), "result");
    EXPECT_EQ(runs, 1);
}

TEST(SharedTask, WorksForVoidAndForWorkDoneBeforeItIsShared) {
    Gate gate;
    auto voidWork = [&]() -> QCoro::Task<> { co_await gate.wait(); };
    SharedTask<void> shared(voidWork());
    auto waiter = shared.wait();
    gate.open();
    EXPECT_NO_THROW(runTask(std::move(waiter)));

    // Without a co_await the coroutine has finished before SharedTask receives it, so no later
    // wake-up will come.
    auto immediate = []() -> QCoro::Task<int> { co_return 7; };
    SharedTask<int> done(immediate());
    EXPECT_TRUE(done.isDone());
    EXPECT_EQ(runTask(done.wait()), 7);
    drainEvents();
}
