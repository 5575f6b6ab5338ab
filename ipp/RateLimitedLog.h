#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <asio/any_io_executor.hpp>

namespace pavlune {

// Log lines that a peer can provoke at will (refusals, evictions): each kind of line is written
// at most once per interval. The first of a kind goes out at once; those that follow within the
// interval are counted, and one line at the interval's end says how many: "<line> (N times in
// 10 s)". A flood thus cannot push the other lines out of the rotated log. Used on one strand,
// whose executor runs the end-of-interval lines.
class RateLimitedLog : public std::enable_shared_from_this<RateLimitedLog> {
public:
    using Clock = std::chrono::steady_clock;
    using Write = std::function<void(const std::string& line)>;

    RateLimitedLog(asio::any_io_executor executor, Clock::duration interval, Write write);

    // One occurrence of the line `kind` (a fixed text: each distinct text is a kind of its own).
    void note(const std::string& kind);

private:
    struct Kind {
        Clock::time_point lastLine;
        std::size_t counted = 0;  // since lastLine, not yet written
        bool flushPending = false;
    };

    void flush(const std::string& kind);
    std::string countedLine(const std::string& kind, std::size_t count) const;

    asio::any_io_executor executor_;
    Clock::duration interval_;
    Write write_;
    std::map<std::string, Kind, std::less<>> kinds_;
};

}  // namespace pavlune
