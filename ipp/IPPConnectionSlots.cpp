#include "IPPConnectionSlots.h"

#include <system_error>

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "HTTPConnection.h"

namespace pavlune {

IPPConnectionSlots::IPPConnectionSlots(asio::any_io_executor strand, std::size_t capacity)
    : capacity_(capacity), released_(std::move(strand)) {}

IPPConnectionSlots::Slot::~Slot() {
    if (slots_) slots_->release();
}

IPPConnectionSlots::Slot IPPConnectionSlots::take(const std::shared_ptr<IPPConnectionSlots>& slots) {
    ++slots->taken_;
    return Slot(slots);
}

IPPConnectionSlots::IdleEntry IPPConnectionSlots::enterIdle(HTTPConnection& connection) {
    return idle_.insert(idle_.end(), &connection);
}

void IPPConnectionSlots::leaveIdle(IdleEntry entry) noexcept { idle_.erase(entry); }

bool IPPConnectionSlots::closeOldestIdle() {
    if (idle_.empty()) return false;
    HTTPConnection* oldest = idle_.front();
    // Leaves the list itself as its wait ends.
    oldest->closeIdle();
    return true;
}

void IPPConnectionSlots::closeAllIdle() {
    // A copy: each leaves the list itself as its wait ends.
    const std::list<HTTPConnection*> idle = idle_;
    for (HTTPConnection* connection : idle) connection->closeIdle();
}

asio::awaitable<void> IPPConnectionSlots::awaitRelease() {
    released_.expires_at(asio::steady_timer::time_point::max());
    std::error_code ignored;
    co_await released_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

void IPPConnectionSlots::wake() noexcept {
    try {
        released_.cancel();
    } catch (...) {
    }
}

void IPPConnectionSlots::release() noexcept {
    if (taken_ > 0) --taken_;
    wake();
}

}  // namespace pavlune
