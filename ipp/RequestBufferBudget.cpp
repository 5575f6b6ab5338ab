/*
 * Charges connections for memory held beyond their allowance. Each Share keeps drawn_ at the
 * excess of its two holdings over the allowance, and used_ is the sum of these draws. hold() moves
 * both by the difference, room() works out what hold() would still accept, and the destructor
 * returns the rest.
 */
#include "RequestBufferBudget.h"

#include <limits>
#include <utility>

namespace pavlune {

namespace {
constexpr const char* budgetErrorTypeName = "IPPKit.RequestBufferBudget";
constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();

std::size_t saturatingSum(std::size_t a, std::size_t b) noexcept { return a > unlimited - b ? unlimited : a + b; }
}  // namespace

RequestBufferBudget::Exhausted::Exhausted()
    : Error(budgetErrorTypeName, "request buffer budget spent", budgetErrorTypeName, 1) {}

RequestBufferBudget::RequestBufferBudget(std::size_t shared, std::size_t allowance) noexcept
    : shared_(shared), allowance_(allowance) {}

RequestBufferBudget::Share::~Share() {
    if (budget_) budget_->used_ -= drawn_;
}

RequestBufferBudget::Share::Share(Share&& other) noexcept
    : budget_(std::move(other.budget_)), bytes_{other.bytes_[0], other.bytes_[1]}, drawn_(other.drawn_) {
    // The move left the other share without a budget, so its destructor returns nothing and the
    // draw is given back once.
    other.bytes_[0] = other.bytes_[1] = 0;
    other.drawn_ = 0;
}

bool RequestBufferBudget::Share::hold(Use use, std::size_t bytes) noexcept {
    const std::size_t other = bytes_[1 - index(use)];
    if (budget_) {
        const std::size_t total = saturatingSum(bytes, other);
        const std::size_t wanted = total > budget_->allowance_ ? total - budget_->allowance_ : 0;
        if (wanted > drawn_) {
            // used_ stays within shared_, so this subtraction cannot wrap. With allowance 100,
            // shared 50 and 20 drawn elsewhere, a total of 130 fits and 131 is refused.
            if (wanted - drawn_ > budget_->shared_ - budget_->used_) return false;
            budget_->used_ += wanted - drawn_;
        } else {
            budget_->used_ -= drawn_ - wanted;
        }
        drawn_ = wanted;
    }
    bytes_[index(use)] = bytes;
    return true;
}

std::size_t RequestBufferBudget::Share::room(Use use) const noexcept {
    if (!budget_) return unlimited;
    // The share's own draw counts as available, since hold() replaces it.
    const std::size_t most = saturatingSum(saturatingSum(budget_->allowance_, drawn_), budget_->shared_ - budget_->used_);
    const std::size_t other = bytes_[1 - index(use)];
    return most > other ? most - other : 0;
}

}  // namespace pavlune
