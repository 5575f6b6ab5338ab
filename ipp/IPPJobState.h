/*
 * Converts job states to and from their integer values, checking the range on the way in.
 */
#pragma once

#include <cstdint>
#include <optional>

namespace pavlune {

// The values of "job-state" (RFC 8011 section 5.3.7).
enum class IPPJobState : std::int32_t {
    pending = 3,
    pendingHeld = 4,
    processing = 5,
    processingStopped = 6,
    canceled = 7,
    aborted = 8,
    completed = 9,
};

constexpr std::int32_t rawValue(IPPJobState state) noexcept { return static_cast<std::int32_t>(state); }

// None outside 3 to 9.
constexpr std::optional<IPPJobState> ippJobStateFromRaw(std::int32_t raw) noexcept {
    if (raw < 3 || raw > 9) return std::nullopt;
    // The enumerators fill 3 to 9 without a gap, so the range check alone guarantees a named
    // state.
    return static_cast<IPPJobState>(raw);
}

}  // namespace pavlune
