#include "IPPTime.h"

#include <algorithm>
#include <limits>

namespace pavlune {

std::int32_t ippSeconds(std::chrono::system_clock::time_point startedAt,
                        std::chrono::system_clock::time_point date) noexcept {
    using Limits = std::numeric_limits<std::int32_t>;
    const auto from = startedAt.time_since_epoch().count();
    const auto to = date.time_since_epoch().count();
    decltype(to - from) ticks = 0;
    // Only dates centuries apart overflow the clock's ticks; they are far outside 32 bits anyway.
    if (__builtin_sub_overflow(to, from, &ticks)) return to > from ? Limits::max() : Limits::min();
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(  // truncates toward zero
        std::chrono::system_clock::duration(ticks));
    const std::int64_t seconds = static_cast<std::int64_t>(whole.count()) + 1;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(seconds, Limits::min(), Limits::max()));
}

}  // namespace pavlune
