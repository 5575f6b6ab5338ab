#include "RateLimitedLog.h"

#include <system_error>
#include <utility>

#include <asio/steady_timer.hpp>

namespace pavlune {

RateLimitedLog::RateLimitedLog(asio::any_io_executor executor, Clock::duration interval, Write write)
    : executor_(std::move(executor)), interval_(interval), write_(std::move(write)) {}

void RateLimitedLog::note(const std::string& kind) {
    const Clock::time_point now = Clock::now();
    auto [entry, first] = kinds_.try_emplace(kind);
    Kind& state = entry->second;
    if (first || (state.counted == 0 && now - state.lastLine >= interval_)) {
        state.lastLine = now;
        write_(kind);
        return;
    }
    ++state.counted;
    if (state.flushPending) return;
    state.flushPending = true;
    auto timer = std::make_shared<asio::steady_timer>(executor_, state.lastLine + interval_);
    timer->async_wait([self = shared_from_this(), timer, kind](const std::error_code&) { self->flush(kind); });
}

void RateLimitedLog::flush(const std::string& kind) {
    const auto entry = kinds_.find(kind);
    if (entry == kinds_.end()) return;
    Kind& state = entry->second;
    state.flushPending = false;
    if (state.counted == 0) return;
    write_(countedLine(kind, state.counted));
    state.counted = 0;
    state.lastLine = Clock::now();
}

std::string RateLimitedLog::countedLine(const std::string& kind, std::size_t count) const {
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(interval_).count();
    const std::string span = milliseconds % 1000 == 0 ? std::to_string(milliseconds / 1000) + " s"
                                                      : std::to_string(milliseconds) + " ms";
    return kind + " (" + std::to_string(count) + (count == 1 ? " time in " : " times in ") + span + ")";
}

}  // namespace pavlune
