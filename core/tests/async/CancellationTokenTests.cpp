#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include "RunTask.h"
#include "async/CancellationError.h"
#include "async/CancellationToken.h"

using namespace pavlune;
using testing_support::runTask;

TEST(CancellationToken, RunsEachCallbackOnceInRegistrationOrder) {
    CancellationToken token;
    std::vector<std::string> calls;
    auto first = token.onCancel([&] { calls.push_back("first"); });
    auto dropped = token.onCancel([&] { calls.push_back("dropped"); });
    auto second = token.onCancel([&] { calls.push_back("second"); });
    dropped.reset();

    EXPECT_FALSE(token.isCancelled());
    CancellationToken copy = token;
    copy.cancel();
    copy.cancel();
    EXPECT_TRUE(token.isCancelled());
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
    EXPECT_THROW(token.throwIfCancelled(), CancellationError);

    // Registering on a cancelled token runs the callback at once.
    auto late = token.onCancel([&] { calls.push_back("late"); });
    EXPECT_EQ(calls.back(), "late");
}

TEST(CancellationToken, CallbacksMayRegisterAndUnregisterWhileRunning) {
    CancellationToken token;
    std::vector<std::string> calls;
    CancellationRegistration third;
    CancellationRegistration nested;
    auto first = token.onCancel([&] {
        calls.push_back("first");
        third.reset();  // not yet run: must not run now
        nested = token.onCancel([&] { calls.push_back("nested"); });
    });
    auto second = token.onCancel([&] { calls.push_back("second"); });
    third = token.onCancel([&] { calls.push_back("third"); });

    token.cancel();
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "nested", "second"}));
}

TEST(CancellationToken, ChildFollowsParentButNotTheOtherWay) {
    CancellationToken parent;
    CancellationToken child = parent.child();
    CancellationToken grandchild = child.child();
    child.cancel();
    EXPECT_TRUE(grandchild.isCancelled());
    EXPECT_FALSE(parent.isCancelled());

    CancellationToken sibling = parent.child();
    bool called = false;
    auto registration = sibling.onCancel([&] { called = true; });
    parent.cancel();
    EXPECT_TRUE(sibling.isCancelled());
    EXPECT_TRUE(called);

    // A child made from a cancelled parent starts cancelled.
    EXPECT_TRUE(parent.child().isCancelled());
}

TEST(CancellationToken, WorkOnThePoolSeesTheCancellation) {
    CancellationToken token;
    std::atomic<bool> started{false};
    QFuture<int> work = QtConcurrent::run([token, &started] {
        started = true;
        int spins = 0;
        while (!token.isCancelled()) ++spins;
        return spins >= 0 ? 1 : 0;
    });
    while (!started) QThread::yieldCurrentThread();
    token.cancel();
    EXPECT_EQ(runTask(QCoro::detail::toTask(std::move(work))), 1);
}
