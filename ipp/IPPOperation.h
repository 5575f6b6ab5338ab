#pragma once

#include <cstdint>
#include <optional>

namespace pavlune {

// The operations this printer knows (RFC 8011 operation ids).
enum class IPPOperation : std::uint16_t {
    printJob = 0x0002,
    validateJob = 0x0004,
    createJob = 0x0005,
    sendDocument = 0x0006,
    cancelJob = 0x0008,
    getJobAttributes = 0x0009,
    getJobs = 0x000A,
    getPrinterAttributes = 0x000B,
    closeJob = 0x003B,
};

constexpr std::uint16_t rawValue(IPPOperation operation) noexcept {
    return static_cast<std::uint16_t>(operation);
}

// None for every operation id not listed above.
constexpr std::optional<IPPOperation> ippOperationFromRaw(std::uint16_t raw) noexcept {
    switch (raw) {
    case 0x0002:
    case 0x0004:
    case 0x0005:
    case 0x0006:
    case 0x0008:
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x003B:
        return static_cast<IPPOperation>(raw);
    default:
        return std::nullopt;
    }
}

}  // namespace pavlune
