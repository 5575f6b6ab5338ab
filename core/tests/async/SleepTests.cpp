#include <gtest/gtest.h>

#include <chrono>

#include "RunTask.h"
#include "async/CancellationError.h"
#include "async/Sleep.h"

using namespace pavlune;
using namespace std::chrono_literals;
using testing_support::drainEvents;
using testing_support::runTask;

TEST(Sleep, EndsNormallyWhenTheTimeIsUpAndNotBefore) {
    CancellationToken token;
    const auto start = std::chrono::steady_clock::now();
    QCoro::Task<> task = sleepFor(100ms, token);
    EXPECT_FALSE(task.isReady());
    drainEvents();
    EXPECT_FALSE(task.isReady());
    EXPECT_NO_THROW(runTask(std::move(task)));
    // A lower bound only: a loaded machine may wake the sleeper late, never early. The margin
    // covers the timer's millisecond rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 95ms);
    token.cancel();  // after the end: nothing left to cancel
    drainEvents();
}

TEST(Sleep, CancellationEndsTheWaitLaterWithCancellationError) {
    CancellationToken token;
    bool ended = false;
    bool cancelled = false;
    auto sleeper = [&]() -> QCoro::Task<> {
        try {
            co_await sleepFor(1h, token);
        } catch (const CancellationError&) {
            cancelled = true;
        }
        ended = true;
    };
    QCoro::Task<> task = sleeper();
    token.cancel();
    // The sleeper is woken from the event loop, never inside cancel().
    EXPECT_FALSE(ended);
    runTask(std::move(task));
    EXPECT_TRUE(cancelled);
}

TEST(Sleep, AlreadyCancelledTokenThrowsWithoutWaiting) {
    CancellationToken token;
    token.cancel();
    QCoro::Task<> task = sleepFor(1h, token);
    EXPECT_TRUE(task.isReady());
    EXPECT_THROW(runTask(std::move(task)), CancellationError);
}
