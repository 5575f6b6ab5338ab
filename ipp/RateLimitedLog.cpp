#include "RateLimitedLog.h"

#include <system_error>
#include <utility>

namespace pavlune {

RateLimitedLog::RateLimitedLog(asio::any_io_executor executor, Clock::duration interval, std::size_t linesPerInterval,
                               Write write)
    : executor_(std::move(executor)), interval_(interval), linesPerInterval_(linesPerInterval), write_(std::move(write)) {}

void RateLimitedLog::note(Peer peer, const std::string& line) {
    const Clock::time_point now = Clock::now();
    {
        const std::lock_guard guard(lock_);
        auto [entry, first] = windows_.try_emplace(peer);
        Window& window = entry->second;
        // A window with lines left out ends with their count (flush); a quiet one ends here.
        if (first || (window.leftOut == 0 && now - window.start >= interval_)) {
            window.start = now;
            window.written = 0;
        }
        if (window.written >= linesPerInterval_) {
            if (window.leftOut++ == 0) {
                window.end = std::make_unique<asio::steady_timer>(executor_, window.start + interval_);
                window.end->async_wait([weak = weak_from_this(), peer](const std::error_code& error) {
                    const auto self = weak.lock();
                    if (self && !error) self->flush(peer);
                });
            }
            return;
        }
        ++window.written;
    }
    write_(line);
}

void RateLimitedLog::flush(Peer peer) {
    std::size_t leftOut = 0;
    std::unique_ptr<asio::steady_timer> ended;  // this handler's own timer, let go of after it
    {
        const std::lock_guard guard(lock_);
        const auto entry = windows_.find(peer);
        if (entry == windows_.end()) return;
        leftOut = entry->second.leftOut;
        ended = std::move(entry->second.end);
        // The user's next line opens a new window.
        windows_.erase(entry);
    }
    if (leftOut > 0) write_(leftOutLine(peer, leftOut));
}

std::string RateLimitedLog::peerName(Peer peer) {
    return peer ? "uid=" + std::to_string(*peer) : std::string("users that could not be told");
}

std::string RateLimitedLog::leftOutLine(Peer peer, std::size_t count) const {
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(interval_).count();
    const std::string span = milliseconds % 1000 == 0 ? std::to_string(milliseconds / 1000) + " s"
                                                      : std::to_string(milliseconds) + " ms";
    return "Left out " + std::to_string(count) + (count == 1 ? " more line" : " more lines") +
           " about connections of " + peerName(peer) + " in " + span;
}

}  // namespace pavlune
