#pragma once

#include <cstddef>
#include <memory>

#include "Error.h"

namespace pavlune {

// The memory the IPP server's connections hold for requests in progress: each connection's
// receive buffer (the request head, bytes not yet taken) and the IPP part being gathered. Each
// connection may hold `allowance` bytes of its own; beyond that it draws on one budget shared by
// all connections, so that many unfinished requests cannot take the daemon's memory while an
// honest request, far smaller than the allowance, always fits. Used on the server's strand only.
class RequestBufferBudget {
public:
    // What a connection holds memory for.
    enum class Use { receiveBuffer, ippPart };

    // Thrown when a connection needs more than its allowance and the shared budget cannot cover
    // it; the server answers 503 and closes the connection.
    class Exhausted : public Error {
    public:
        Exhausted();
    };

    RequestBufferBudget(std::size_t shared, std::size_t allowance) noexcept;
    RequestBufferBudget(const RequestBufferBudget&) = delete;
    RequestBufferBudget& operator=(const RequestBufferBudget&) = delete;

    // One connection's holding. Without a budget it is unlimited (tests, fuzzers). Gives back
    // what it drew when it goes.
    class Share {
    public:
        Share() = default;
        explicit Share(std::shared_ptr<RequestBufferBudget> budget) noexcept : budget_(std::move(budget)) {}
        ~Share();
        Share(Share&& other) noexcept;
        Share& operator=(Share&&) = delete;
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;

        // Records that `use` now holds `bytes`, the other use unchanged. False, and nothing
        // recorded, when the shared budget cannot cover it.
        bool hold(Use use, std::size_t bytes) noexcept;
        // The most `use` could hold now, the other use unchanged.
        std::size_t room(Use use) const noexcept;
        std::size_t held(Use use) const noexcept { return bytes_[index(use)]; }

    private:
        static std::size_t index(Use use) noexcept { return use == Use::receiveBuffer ? 0 : 1; }

        std::shared_ptr<RequestBufferBudget> budget_;
        std::size_t bytes_[2] = {0, 0};
        std::size_t drawn_ = 0;  // from the shared budget
    };

    // Bytes of the shared budget drawn by all connections.
    std::size_t used() const noexcept { return used_; }
    std::size_t shared() const noexcept { return shared_; }
    std::size_t allowance() const noexcept { return allowance_; }

private:
    const std::size_t shared_;
    const std::size_t allowance_;
    std::size_t used_ = 0;
};

}  // namespace pavlune
