#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "Gate.h"
#include "RunTask.h"
#include "async/AsyncSemaphore.h"
#include "async/CancellationError.h"

using namespace pavlune;
using testing_support::drainEvents;
using testing_support::Gate;
using testing_support::runTask;

namespace {

struct Scene {
    AsyncSemaphore semaphore{1};
    std::vector<std::string> order;
    std::map<std::string, Gate> holds;
    std::map<std::string, bool> cancelled;

    // Takes a permit, notes the name, and keeps the permit until its gate opens.
    QCoro::Task<> take(std::string name, CancellationToken cancel = {}) {
        try {
            auto permit = co_await semaphore.acquire(cancel);
            order.push_back(name);
            co_await holds[name].wait();
        } catch (const CancellationError&) {
            cancelled[name] = true;
        }
    }
};

}  // namespace

TEST(AsyncSemaphore, HandsPermitsOutInArrivalOrder) {
    Scene scene;
    auto held = runTask(scene.semaphore.acquire());
    std::vector<QCoro::Task<>> tasks;
    for (const char* name : {"B", "C", "D"}) tasks.push_back(scene.take(name));
    EXPECT_EQ(scene.semaphore.waiting(), 3u);
    held.release();
    // The woken waiter runs from the event loop, not inside release().
    EXPECT_TRUE(scene.order.empty());
    for (const char* name : {"B", "C", "D"}) scene.holds[name].open();
    for (auto& task : tasks) runTask(std::move(task));
    EXPECT_EQ(scene.order, (std::vector<std::string>{"B", "C", "D"}));
    EXPECT_EQ(scene.semaphore.available(), 1u);
}

TEST(AsyncSemaphore, ReleasedPermitCannotBeTakenByANewcomer) {
    Scene scene;
    auto held = runTask(scene.semaphore.acquire());
    auto b = scene.take("B");
    held.release();  // handed to B, which has not run yet
    auto e = scene.take("E");
    EXPECT_EQ(scene.semaphore.waiting(), 1u);
    EXPECT_EQ(scene.semaphore.available(), 0u);
    scene.holds["B"].open();
    scene.holds["E"].open();
    runTask(std::move(b));
    runTask(std::move(e));
    EXPECT_EQ(scene.order, (std::vector<std::string>{"B", "E"}));
}

TEST(AsyncSemaphore, CancelledWaiterLeavesTheQueueWithoutAPermit) {
    Scene scene;
    CancellationToken cancelB;
    auto a = scene.take("A");
    auto b = scene.take("B", cancelB);
    auto c = scene.take("C");
    cancelB.cancel();
    EXPECT_EQ(scene.semaphore.waiting(), 1u);
    scene.holds["A"].open();
    scene.holds["C"].open();
    runTask(std::move(a));
    runTask(std::move(b));
    runTask(std::move(c));
    EXPECT_EQ(scene.order, (std::vector<std::string>{"A", "C"}));
    EXPECT_TRUE(scene.cancelled["B"]);
    EXPECT_EQ(scene.semaphore.available(), 1u);
}

TEST(AsyncSemaphore, AlreadyCancelledTokenThrowsEvenWithFreePermits) {
    AsyncSemaphore semaphore(2);
    CancellationToken token;
    token.cancel();
    EXPECT_THROW(runTask(semaphore.acquire(token)), CancellationError);
    EXPECT_EQ(semaphore.available(), 2u);
}

TEST(AsyncSemaphore, WaiterHandedItsPermitKeepsItThoughCancelledBeforeRunning) {
    Scene scene;
    CancellationToken cancelB;
    auto a = scene.take("A");
    auto b = scene.take("B", cancelB);
    scene.holds["A"].open();
    runTask(std::move(a));  // A's release hands the permit to B
    cancelB.cancel();       // too late for B: it owns the permit now
    scene.holds["B"].open();
    runTask(std::move(b));
    EXPECT_EQ(scene.order, (std::vector<std::string>{"A", "B"}));
    EXPECT_FALSE(scene.cancelled["B"]);
    EXPECT_EQ(scene.semaphore.available(), 1u);
}

TEST(AsyncSemaphore, NeverLetsMoreThanItsPermitsRunAtOnce) {
    AsyncSemaphore semaphore(3);
    Gate start;
    int running = 0;
    int most = 0;
    auto worker = [&]() -> QCoro::Task<> {
        auto permit = co_await semaphore.acquire();
        most = std::max(most, ++running);
        co_await start.wait();
        --running;
    };
    std::vector<QCoro::Task<>> tasks;
    for (int i = 0; i < 10; ++i) tasks.push_back(worker());
    EXPECT_EQ(semaphore.waiting(), 7u);
    start.open();
    for (auto& task : tasks) runTask(std::move(task));
    EXPECT_EQ(most, 3);
    EXPECT_EQ(semaphore.available(), 3u);
}
