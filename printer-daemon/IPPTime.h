#pragma once

#include <chrono>
#include <cstdint>

namespace pavlune {

// A time as the printer reports it over IPP ("time-at-creation", "printer-up-time"): the whole
// seconds from the printer's start to `date` (cut toward zero), plus 1 so that no reported time
// is 0, clamped to the signed 32-bit range.
std::int32_t ippSeconds(std::chrono::system_clock::time_point startedAt,
                        std::chrono::system_clock::time_point date) noexcept;

}  // namespace pavlune
