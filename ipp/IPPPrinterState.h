#pragma once

#include <cstdint>
#include <optional>

namespace pavlune {

// The values of "printer-state" (RFC 8011 section 5.4.11).
enum class IPPPrinterState : std::int32_t {
    idle = 3,
    processing = 4,
    stopped = 5,
};

constexpr std::int32_t rawValue(IPPPrinterState state) noexcept { return static_cast<std::int32_t>(state); }

// None outside 3 to 5.
constexpr std::optional<IPPPrinterState> ippPrinterStateFromRaw(std::int32_t raw) noexcept {
    if (raw < 3 || raw > 5) return std::nullopt;
    return static_cast<IPPPrinterState>(raw);
}

}  // namespace pavlune
