// The forms the code writes around an awaited task: `co_return co_await` in a try block and
// outside one, `co_await` inside a larger expression, and a catch that throws its own error;
// each over a task that finishes at once or after a wait, with an answer or a failure. The
// answer owns memory, so a result destroyed twice or never built shows under the sanitizers,
// and the release build (-O2) runs the same table.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Gate.h"
#include "RunTask.h"

using testing_support::Gate;
using testing_support::runTask;

namespace {

using Lines = std::vector<std::string>;
using Form = QCoro::Task<Lines> (*)(Gate*, bool);

QCoro::Task<Lines> awaitedAnswer(Gate* gate, bool fail) {
    if (gate) co_await gate->wait();
    if (fail) throw std::runtime_error("no answer");
    co_return Lines{"the first line of a long answer", "the second line of a long answer"};
}

QCoro::Task<Lines> returnedInTry(Gate* gate, bool fail) {
    try {
        co_return co_await awaitedAnswer(gate, fail);
    } catch (const std::runtime_error&) {
        co_return Lines{"caught"};
    }
}

QCoro::Task<Lines> returnedOutsideTry(Gate* gate, bool fail) { co_return co_await awaitedAnswer(gate, fail); }

QCoro::Task<Lines> awaitedInExpressionInTry(Gate* gate, bool fail) {
    try {
        const Lines counted(1, std::to_string((co_await awaitedAnswer(gate, fail)).size()));
        co_return counted;
    } catch (const std::runtime_error&) {
        co_return Lines{"caught"};
    }
}

QCoro::Task<Lines> rethrownFromCatch(Gate* gate, bool fail) {
    try {
        co_return co_await awaitedAnswer(gate, fail);
    } catch (const std::runtime_error& error) {
        throw std::logic_error(std::string("wrapped: ") + error.what());
    }
}

struct AwaitFormCase {
    const char* name;
    Form form;
    bool waits;
    bool fails;
    Lines expected;      // when it ends with an answer
    std::string error;   // when it ends with an error: its text
};

}  // namespace

TEST(CoReturnCoAwait, EveryFormGivesTheAnswerOrTheError) {
    const Lines answer{"the first line of a long answer", "the second line of a long answer"};
    const AwaitFormCase cases[] = {
        {"in try, at once", returnedInTry, false, false, answer, {}},
        {"in try, after a wait", returnedInTry, true, false, answer, {}},
        {"in try, failing at once", returnedInTry, false, true, {"caught"}, {}},
        {"in try, failing after a wait", returnedInTry, true, true, {"caught"}, {}},
        {"outside try, at once", returnedOutsideTry, false, false, answer, {}},
        {"outside try, after a wait", returnedOutsideTry, true, false, answer, {}},
        {"outside try, failing", returnedOutsideTry, true, true, {}, "no answer"},
        {"in an expression, at once", awaitedInExpressionInTry, false, false, {"2"}, {}},
        {"in an expression, after a wait", awaitedInExpressionInTry, true, false, {"2"}, {}},
        {"in an expression, failing", awaitedInExpressionInTry, true, true, {"caught"}, {}},
        {"catch throws, answer", rethrownFromCatch, true, false, answer, {}},
        {"catch throws, failing at once", rethrownFromCatch, false, true, {}, "wrapped: no answer"},
        {"catch throws, failing after a wait", rethrownFromCatch, true, true, {}, "wrapped: no answer"},
    };
    for (const AwaitFormCase& c : cases) {
        SCOPED_TRACE(c.name);
        Gate gate;
        QCoro::Task<Lines> task = c.form(c.waits ? &gate : nullptr, c.fails);
        EXPECT_EQ(task.isReady(), !c.waits);
        gate.open();
        try {
            const Lines got = runTask(std::move(task));
            EXPECT_TRUE(c.error.empty());
            EXPECT_EQ(got, c.expected);
        } catch (const std::exception& error) {
            EXPECT_EQ(error.what(), c.error);
        }
    }
}
