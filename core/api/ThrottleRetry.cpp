#include "api/ThrottleRetry.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>

#include "async/Sleep.h"

namespace pavlune {

double ThrottleRetryPolicy::delay(int n, double jitter) const {
    double base = initialDelay * std::ldexp(1.0, n);
    if (maxDelay) base = std::min(base, *maxDelay);
    return base * jitter;
}

ThrottleSleep defaultThrottleSleep() {
    return [](double seconds, CancellationToken cancel) -> QCoro::Task<> {
        const auto nanoseconds = std::chrono::nanoseconds(static_cast<std::uint64_t>(seconds * 1e9));
        const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(nanoseconds);
        co_await sleepFor(milliseconds, std::move(cancel));
    };
}

ThrottleJitter defaultThrottleJitter() {
    return [](double low, double high) {
        if (!(high > low)) return low;
        thread_local std::mt19937_64 engine{std::random_device{}()};
        // nextafter makes the upper bound reachable: the interval is closed.
        std::uniform_real_distribution<double> distribution(low, std::nextafter(high, high + 1.0));
        return std::min(distribution(engine), high);
    };
}

}  // namespace pavlune
