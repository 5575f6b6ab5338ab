#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

namespace pavlune {

// Log lines that a peer can provoke at will (malformed requests, refusals, evictions, passed
// deadlines, connections), limited per local user and for all users together: in each interval
// the peers of one user get `linesPerInterval` lines, of whatever kind, and all peers together
// `totalLinesPerInterval`; the lines past either are counted, and when the interval ends one line
// says how many were left out. One user's noise thus cannot push another user's lines, or the
// daemon's own, out of the rotated log, and many users together add at most
// `totalLinesPerInterval` + 1 lines an interval. Safe from any thread; the end-of-interval line
// is written on the executor's threads, and dropped when the log goes before it.
class RateLimitedLog : public std::enable_shared_from_this<RateLimitedLog> {
public:
    using Clock = std::chrono::steady_clock;
    using Peer = std::optional<uid_t>;  // none: a peer whose user could not be told
    using Write = std::function<void(const std::string& line)>;

    RateLimitedLog(asio::any_io_executor executor, Clock::duration interval, std::size_t linesPerInterval,
                   std::size_t totalLinesPerInterval, Write write);

    // One line provoked by a peer of `peer`'s user.
    void note(Peer peer, const std::string& line);

    // "uid=1000", or what stands for the peers whose user could not be told.
    static std::string peerName(Peer peer);

private:
    struct Count {
        std::size_t written = 0;
        std::size_t leftOut = 0;
    };

    void flush();
    std::string leftOutLine(const std::map<Peer, Count>& peers) const;

    const asio::any_io_executor executor_;
    const Clock::duration interval_;
    const std::size_t linesPerInterval_;
    const std::size_t totalLinesPerInterval_;
    const Write write_;
    std::mutex lock_;  // guards what follows; never held while a line is written
    bool open_ = false;
    Clock::time_point start_;
    std::size_t written_ = 0;  // by all peers in the interval
    std::map<Peer, Count> peers_;
    // Armed with the first line left out, for the interval's end; goes with the log, so that
    // nothing waits on the executor once its owner is gone.
    std::unique_ptr<asio::steady_timer> end_;
};

}  // namespace pavlune
