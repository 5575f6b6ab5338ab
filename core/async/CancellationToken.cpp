#include "async/CancellationToken.h"

#include "async/CancellationError.h"

namespace pavlune {

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() {
    if (state_->cancelled.exchange(true, std::memory_order_acq_rel)) return;
    // Each callback is taken out before it runs, so one that registers or unregisters others
    // (or destroys its own registration) leaves the map consistent.
    while (!state_->callbacks.empty()) {
        auto node = state_->callbacks.extract(state_->callbacks.begin());
        node.mapped()();
    }
}

bool CancellationToken::isCancelled() const noexcept {
    return state_->cancelled.load(std::memory_order_acquire);
}

void CancellationToken::throwIfCancelled() const {
    if (isCancelled()) throw CancellationError();
}

CancellationToken CancellationToken::child() const {
    CancellationToken result;
    std::weak_ptr<State> weakChild = result.state_;
    result.state_->parentLink = onCancel([weakChild] {
        if (auto child = weakChild.lock()) CancellationToken(std::move(child)).cancel();
    });
    return result;
}

CancellationRegistration CancellationToken::onCancel(std::function<void()> callback) const {
    if (isCancelled()) {
        callback();
        return {};
    }
    const std::uint64_t id = state_->nextID++;
    state_->callbacks.emplace(id, std::move(callback));
    return CancellationRegistration(state_, id);
}

CancellationRegistration::CancellationRegistration(std::shared_ptr<CancellationToken::State> state,
                                                   std::uint64_t id)
    : state_(std::move(state)), id_(id) {}

CancellationRegistration::CancellationRegistration(CancellationRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {
    other.id_ = 0;
}

CancellationRegistration& CancellationRegistration::operator=(CancellationRegistration&& other) noexcept {
    if (this != &other) {
        reset();
        state_ = std::move(other.state_);
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

CancellationRegistration::~CancellationRegistration() { reset(); }

void CancellationRegistration::reset() noexcept {
    if (state_) {
        state_->callbacks.erase(id_);
        state_.reset();
        id_ = 0;
    }
}

}  // namespace pavlune
