#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace pavlune {

class CancellationRegistration;

// A shared cancellation flag with callbacks. Copies share one state: any holder may cancel, and
// every holder sees it. `cancel` and the callbacks belong to the main thread; `isCancelled` may
// be read from any thread, so work on the thread pool can poll it.
class CancellationToken {
public:
    // A fresh token, not cancelled.
    CancellationToken();

    // Cancels the token once: later calls do nothing. The callbacks registered so far run here,
    // in registration order, each exactly once.
    void cancel();

    bool isCancelled() const noexcept;

    // Throws CancellationError when cancelled.
    void throwIfCancelled() const;

    // A new token that is cancelled together with this one, and may also be cancelled on its own
    // without touching this one.
    CancellationToken child() const;

    // Runs `callback` when the token is cancelled: at once when it already is. The callback is
    // dropped without running when the registration ends first.
    [[nodiscard]] CancellationRegistration onCancel(std::function<void()> callback) const;

private:
    struct State;
    friend class CancellationRegistration;
    explicit CancellationToken(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// Keeps one callback registered with a token; ending it (destruction or reset) unregisters it.
class CancellationRegistration {
public:
    CancellationRegistration() = default;
    CancellationRegistration(CancellationRegistration&& other) noexcept;
    CancellationRegistration& operator=(CancellationRegistration&& other) noexcept;
    CancellationRegistration(const CancellationRegistration&) = delete;
    CancellationRegistration& operator=(const CancellationRegistration&) = delete;
    ~CancellationRegistration();

    void reset() noexcept;

private:
    friend class CancellationToken;
    CancellationRegistration(std::shared_ptr<CancellationToken::State> state, std::uint64_t id);

    std::shared_ptr<CancellationToken::State> state_;
    std::uint64_t id_ = 0;
};

struct CancellationToken::State {
    std::atomic<bool> cancelled{false};
    std::uint64_t nextID = 1;
    // Ordered by id, so callbacks run in registration order.
    std::map<std::uint64_t, std::function<void()>> callbacks;
    // A child token's link to its parent; ends with the child.
    CancellationRegistration parentLink;
};

}  // namespace pavlune
