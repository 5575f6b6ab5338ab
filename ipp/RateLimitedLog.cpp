#include "RateLimitedLog.h"

#include <system_error>
#include <utility>

namespace pavlune {

RateLimitedLog::RateLimitedLog(asio::any_io_executor executor, Clock::duration interval, std::size_t linesPerInterval,
                               std::size_t totalLinesPerInterval, Write write)
    : executor_(std::move(executor)),
      interval_(interval),
      linesPerInterval_(linesPerInterval),
      totalLinesPerInterval_(totalLinesPerInterval),
      write_(std::move(write)) {}

void RateLimitedLog::note(Peer peer, const std::string& line) {
    const Clock::time_point now = Clock::now();
    {
        const std::lock_guard guard(lock_);
        // An interval with lines left out ends with their count (flush); a quiet one ends here.
        if (!open_ || (!end_ && now - start_ >= interval_)) {
            open_ = true;
            start_ = now;
            written_ = 0;
            peers_.clear();
        }
        Count& count = peers_[peer];
        if (count.written >= linesPerInterval_ || written_ >= totalLinesPerInterval_) {
            ++count.leftOut;
            if (!end_) {
                end_ = std::make_unique<asio::steady_timer>(executor_, start_ + interval_);
                end_->async_wait([weak = weak_from_this()](const std::error_code& error) {
                    const auto self = weak.lock();
                    if (self && !error) self->flush();
                });
            }
            return;
        }
        ++count.written;
        ++written_;
    }
    write_(line);
}

void RateLimitedLog::flush() {
    std::map<Peer, Count> peers;
    std::unique_ptr<asio::steady_timer> ended;  // this handler's own timer, let go of after it
    {
        const std::lock_guard guard(lock_);
        peers.swap(peers_);
        ended = std::move(end_);
        // The next line opens a new interval.
        open_ = false;
    }
    std::erase_if(peers, [](const auto& entry) { return entry.second.leftOut == 0; });
    if (!peers.empty()) write_(leftOutLine(peers));
}

std::string RateLimitedLog::peerName(Peer peer) {
    return peer ? "uid=" + std::to_string(*peer) : std::string("users that could not be told");
}

std::string RateLimitedLog::leftOutLine(const std::map<Peer, Count>& peers) const {
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(interval_).count();
    const std::string span = milliseconds % 1000 == 0 ? std::to_string(milliseconds / 1000) + " s"
                                                      : std::to_string(milliseconds) + " ms";
    std::size_t total = 0;
    auto most = peers.begin();
    for (auto entry = peers.begin(); entry != peers.end(); ++entry) {
        total += entry->second.leftOut;
        if (entry->second.leftOut > most->second.leftOut) most = entry;
    }
    const std::string lines = std::to_string(total) + (total == 1 ? " more line" : " more lines");
    if (peers.size() == 1) return "Left out " + lines + " about connections of " + peerName(most->first) + " in " + span;
    return "Left out " + lines + " about connections of " + std::to_string(peers.size()) + " users in " + span +
           "; the most, " + std::to_string(most->second.leftOut) + ", of " + peerName(most->first);
}

}  // namespace pavlune
