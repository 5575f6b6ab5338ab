#pragma once

#include <functional>
#include <optional>
#include <utility>

#include <QCoro/QCoroTask>

#include "api/APIError.h"
#include "async/CancellationToken.h"

namespace pavlune {

// How a step is repeated while the document service answers "throttled": at most `maxRetries`
// waits of min(initialDelay × 2^n, maxDelay) × j seconds, j drawn uniformly from
// [jitterLow, jitterHigh] for each wait. Every other failure ends the rule at once.
struct ThrottleRetryPolicy {
    int maxRetries = 5;
    double initialDelay = 0.5;
    std::optional<double> maxDelay;
    double jitterLow = 1.0;
    double jitterHigh = 1.0;

    // The delay before retry n + 1 (n from 0) for a given jitter factor.
    double delay(int n, double jitter) const;
};

// A cancellable wait of a number of seconds; throws CancellationError when cancelled.
using ThrottleSleep = std::function<QCoro::Task<>(double seconds, CancellationToken cancel)>;
// A factor drawn uniformly from the closed interval [low, high].
using ThrottleJitter = std::function<double(double low, double high)>;

// sleepFor on the main thread's event loop, the seconds cut to whole nanoseconds.
ThrottleSleep defaultThrottleSleep();
// The system's random source.
ThrottleJitter defaultThrottleJitter();

struct ThrottleRetry {
    ThrottleRetryPolicy policy;
    ThrottleSleep sleep = defaultThrottleSleep();
    ThrottleJitter jitter = defaultThrottleJitter();
    // Called before each wait with the retry number (1 for the first) and the delay in seconds.
    std::function<void(int retry, double delaySeconds)> onRetry;

    // Runs `step` until it succeeds, fails with something other than APIError::throttled, or
    // stays throttled after the last retry; that error is passed on unchanged. A cancelled wait
    // throws the cancellation error and drops the throttling.
    template <typename Step>
    auto run(Step step, CancellationToken cancel = {}) const -> decltype(step()) {
        for (int n = 0;; ++n) {
            bool throttled = false;
            try {
                co_return co_await step();
            } catch (const APIError& error) {
                if (error.kind() != APIError::Kind::throttled || n >= policy.maxRetries) throw;
                throttled = true;
            }
            if (throttled) {
                const double seconds = policy.delay(n, jitter(policy.jitterLow, policy.jitterHigh));
                if (onRetry) onRetry(n + 1, seconds);
                co_await sleep(seconds, cancel);
            }
        }
    }
};

}  // namespace pavlune
