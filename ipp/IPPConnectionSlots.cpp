#include "IPPConnectionSlots.h"

#include <algorithm>
#include <system_error>

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "HTTPConnection.h"

namespace pavlune {

IPPConnectionSlots::IPPConnectionSlots(asio::any_io_executor strand, std::size_t capacity, std::size_t perUser,
                                       std::vector<uid_t> alwaysAdmitted)
    : capacity_(capacity), perUser_(perUser), alwaysAdmitted_(std::move(alwaysAdmitted)), released_(std::move(strand)) {}

IPPConnectionSlots::Slot::~Slot() {
    if (slots_) slots_->release(key_, member_);
}

void IPPConnectionSlots::Slot::attach(const std::shared_ptr<HTTPConnection>& connection) noexcept {
    if (member_) (*member_)->connection = connection;
}

std::size_t IPPConnectionSlots::countedFor(Key key) const noexcept {
    const auto holder = holders_.find(key);
    return holder == holders_.end() ? 0 : holder->second.counted;
}

bool IPPConnectionSlots::alwaysAdmitted(Key key) const noexcept {
    return key && std::find(alwaysAdmitted_.begin(), alwaysAdmitted_.end(), *key) != alwaysAdmitted_.end();
}

IPPConnectionSlots::Admission IPPConnectionSlots::admit(const std::shared_ptr<IPPConnectionSlots>& slots, Key key) {
    Admission admission;
    if (slots->alwaysAdmitted(key)) {
        slots->peak_ = std::max(slots->peak_, ++slots->taken_);
        admission.slot.emplace(slots, key, std::nullopt);
        return admission;
    }
    Holder& mine = slots->holders_[key];
    bool fits = true;
    if (mine.counted >= slots->perUser_) {
        fits = admission.evicted = slots->evictFrom(mine, false);
    } else if (slots->counted_ >= slots->capacity_) {
        const auto top = slots->largestHolder();
        const bool topOverShare =
            top != slots->holders_.end() && &top->second != &mine && top->second.counted > mine.counted + 1;
        fits = admission.evicted = topOverShare ? slots->evictFrom(top->second, true) : slots->evictFrom(mine, false);
    }
    if (!fits) {
        if (mine.members.empty()) slots->holders_.erase(key);
        return admission;
    }
    slots->peak_ = std::max(slots->peak_, ++slots->taken_);
    ++slots->counted_;
    ++mine.counted;
    admission.slot.emplace(slots, key, mine.members.insert(mine.members.end(), Member{}));
    return admission;
}

std::map<IPPConnectionSlots::Key, IPPConnectionSlots::Holder>::iterator IPPConnectionSlots::largestHolder() noexcept {
    auto largest = holders_.end();
    for (auto holder = holders_.begin(); holder != holders_.end(); ++holder) {
        if (largest == holders_.end() || holder->second.counted > largest->second.counted) largest = holder;
    }
    return largest;
}

bool IPPConnectionSlots::evictFrom(Holder& holder, bool busyToo) {
    Member* idle = nullptr;
    Member* busy = nullptr;
    HTTPConnection::Clock::time_point idleSince{}, busySince{};
    for (Member& member : holder.members) {
        if (!member.counted) continue;
        const std::shared_ptr<HTTPConnection> connection = member.connection.lock();
        if (!connection || !connection->evictable()) continue;
        const auto since = connection->quietSince();
        if (connection->waitingIdle()) {
            if (idle == nullptr || since < idleSince) idle = &member, idleSince = since;
        } else if (busy == nullptr || since < busySince) {
            busy = &member, busySince = since;
        }
    }
    Member* victim = idle != nullptr ? idle : (busyToo ? busy : nullptr);
    if (victim == nullptr) return false;
    // Its slot comes free once its coroutine has ended; the counts let go of it now, so that one
    // closing connection makes room for one newcomer only.
    victim->counted = false;
    --holder.counted;
    --counted_;
    if (const auto connection = victim->connection.lock()) connection->evict();
    return true;
}

bool IPPConnectionSlots::makeRoom(Key& from) {
    const auto top = largestHolder();
    if (top == holders_.end() || !evictFrom(top->second, true)) return false;
    from = top->first;
    return true;
}

void IPPConnectionSlots::release(Key key, std::optional<Members::iterator> member) noexcept {
    if (taken_ > 0) --taken_;
    if (peak_ >= stormConnections && taken_ <= peak_ / 8) {
        // The next storm rises from here; those still open, however many, close without one.
        peak_ = 0;
        try {
            if (stormPassed_) stormPassed_();
        } catch (...) {
        }
    }
    if (member) {
        const auto holder = holders_.find(key);
        if (holder != holders_.end()) {
            if ((*member)->counted) {
                --holder->second.counted;
                --counted_;
            }
            holder->second.members.erase(*member);
            if (holder->second.members.empty()) holders_.erase(holder);
        }
    }
    wake();
}

IPPConnectionSlots::IdleEntry IPPConnectionSlots::enterIdle(HTTPConnection& connection) {
    return idle_.insert(idle_.end(), &connection);
}

void IPPConnectionSlots::leaveIdle(IdleEntry entry) noexcept { idle_.erase(entry); }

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

}  // namespace pavlune
