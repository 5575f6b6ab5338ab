#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "api/APIError.h"
#include "RunTask.h"
#include "api/ThrottleRetry.h"
#include "async/CancellationError.h"
#include "async/CancellationToken.h"

using namespace pavlune;
using testing_support::runTask;

namespace {

struct Recorder {
    std::vector<double> waits;
    std::vector<int> retries;
};

ThrottleRetry makeRetry(ThrottleRetryPolicy policy, Recorder& recorder, double jitter) {
    ThrottleRetry retry;
    retry.policy = policy;
    retry.jitter = [jitter](double low, double high) { return low + (high - low) * jitter; };
    retry.sleep = [&recorder](double seconds, CancellationToken cancel) -> QCoro::Task<> {
        recorder.waits.push_back(seconds);
        if (cancel.isCancelled()) throw CancellationError();
        co_return;
    };
    retry.onRetry = [&recorder](int n, double) { recorder.retries.push_back(n); };
    return retry;
}

// Fails with `throttledAnswers` throttled errors, then returns 42.
auto throttledStep(int& calls, int throttledAnswers) {
    return [&calls, throttledAnswers]() -> QCoro::Task<int> {
        ++calls;
        if (calls <= throttledAnswers) throw APIError::throttled();
        co_return 42;
    };
}

}  // namespace

TEST(ThrottleRetry, WaitsDoubleCappedAndStretchedByTheJitter) {
    const ThrottleRetryPolicy library{5, 0.5, 8.0, 1.0, 1.25};
    const ThrottleRetryPolicy uploader{5, 0.5, std::nullopt, 0.85, 1.15};
    struct Case {
        ThrottleRetryPolicy policy;
        double jitter;  // position in the interval
        std::vector<double> waits;
    };
    const std::vector<Case> cases = {
        {library, 0.0, {0.5, 1, 2, 4, 8}},
        {library, 1.0, {0.625, 1.25, 2.5, 5, 10}},
        {uploader, 0.0, {0.425, 0.85, 1.7, 3.4, 6.8}},
        {uploader, 1.0, {0.575, 1.15, 2.3, 4.6, 9.2}},
        {ThrottleRetryPolicy{6, 0.5, 8.0, 1.0, 1.0}, 0.0, {0.5, 1, 2, 4, 8, 8}},
    };
    for (const auto& c : cases) {
        Recorder recorder;
        int calls = 0;
        const auto retry = makeRetry(c.policy, recorder, c.jitter);
        EXPECT_EQ(runTask(retry.run(throttledStep(calls, c.policy.maxRetries))), 42);
        EXPECT_EQ(calls, c.policy.maxRetries + 1);
        ASSERT_EQ(recorder.waits.size(), c.waits.size());
        for (std::size_t i = 0; i < c.waits.size(); ++i) {
            EXPECT_DOUBLE_EQ(recorder.waits[i], c.waits[i]) << "wait " << i;
            EXPECT_EQ(recorder.retries[i], static_cast<int>(i) + 1);
        }
    }
}

TEST(ThrottleRetry, EndsOnTheLastThrottleOrAnyOtherError) {
    Recorder recorder;
    const auto retry = makeRetry(ThrottleRetryPolicy{}, recorder, 0.0);
    int calls = 0;
    try {
        runTask(retry.run(throttledStep(calls, 6)));
        FAIL() << "expected throttled";
    } catch (const APIError& error) {
        EXPECT_EQ(error.kind(), APIError::Kind::throttled);
    }
    EXPECT_EQ(calls, 6);
    EXPECT_EQ(recorder.waits.size(), 5u);

    recorder = {};
    calls = 0;
    auto failing = [&calls]() -> QCoro::Task<int> {
        ++calls;
        throw APIError::http(500, std::nullopt);
        co_return 0;
    };
    EXPECT_THROW(runTask(retry.run(failing)), APIError);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(recorder.waits.empty());
}

TEST(ThrottleRetry, CancelledWaitDropsTheThrottling) {
    Recorder recorder;
    const auto retry = makeRetry(ThrottleRetryPolicy{}, recorder, 0.0);
    CancellationToken cancel;
    cancel.cancel();
    int calls = 0;
    EXPECT_THROW(runTask(retry.run(throttledStep(calls, 6), cancel)), CancellationError);
    EXPECT_EQ(calls, 1);
}

TEST(ThrottleRetry, DefaultJitterStaysInTheClosedInterval) {
    const auto jitter = defaultThrottleJitter();
    for (int i = 0; i < 10000; ++i) {
        const double j = jitter(0.85, 1.15);
        ASSERT_GE(j, 0.85);
        ASSERT_LE(j, 1.15);
    }
    EXPECT_EQ(jitter(1.0, 1.0), 1.0);
}
