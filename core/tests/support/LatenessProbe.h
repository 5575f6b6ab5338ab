#pragma once

#include <algorithm>
#include <chrono>

#include <QObject>
#include <QTimer>

namespace testing_support {

// How late a timer ticking every 10 ms on the main thread ever was, while the probe lives: a call
// that holds the main thread makes it late by the whole hold.
class LatenessProbe {
public:
    LatenessProbe() {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = std::chrono::steady_clock::now();
            worst_ = std::max(worst_, std::chrono::duration_cast<std::chrono::milliseconds>(now - last_ - interval));
            last_ = now;
        });
        last_ = std::chrono::steady_clock::now();
        timer_.start(interval);
    }
    std::chrono::milliseconds worst() const { return worst_; }

private:
    static constexpr std::chrono::milliseconds interval{10};
    QTimer timer_;
    std::chrono::steady_clock::time_point last_;
    std::chrono::milliseconds worst_{0};
};

}  // namespace testing_support
