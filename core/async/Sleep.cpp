#include "async/Sleep.h"

#include <memory>

#include <QTimer>

#include "async/CancellationError.h"
#include "async/ResumeLater.h"

namespace pavlune {

namespace {

// Woken once, by the timer or by the token, whichever comes first; the other is disarmed then.
class SleepAwaiter {
public:
    SleepAwaiter(std::chrono::milliseconds duration, CancellationToken cancel)
        : duration_(duration), cancel_(std::move(cancel)) {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> coroutine) {
        coroutine_ = coroutine;
        timer_ = std::make_unique<QTimer>();
        timer_->setSingleShot(true);
        timer_->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer_.get(), &QTimer::timeout, [this] { wake(false); });
        registration_ = cancel_.onCancel([this] { wake(true); });
        if (!woken_) timer_->start(duration_);
    }

    void await_resume() {
        timer_.reset();
        if (cancelled_) throw CancellationError();
    }

private:
    void wake(bool byCancellation) {
        if (woken_) return;
        woken_ = true;
        cancelled_ = byCancellation;
        timer_->stop();
        registration_.reset();
        resumeLater(coroutine_);
    }

    std::chrono::milliseconds duration_;
    CancellationToken cancel_;
    std::coroutine_handle<> coroutine_;
    std::unique_ptr<QTimer> timer_;
    CancellationRegistration registration_;
    bool woken_ = false;
    bool cancelled_ = false;
};

}  // namespace

QCoro::Task<> sleepFor(std::chrono::milliseconds duration, CancellationToken cancel) {
    cancel.throwIfCancelled();
    co_await SleepAwaiter(duration, std::move(cancel));
}

}  // namespace pavlune
