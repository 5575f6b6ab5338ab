#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pavlune {

// The account's storage consumption, as "users/storage" reports it.
struct StorageUsage {
    static constexpr std::string_view name = "StorageUsage";

    std::int64_t totalBytes = 0;
    std::optional<std::int64_t> currentVersionBytes;
    std::optional<std::int64_t> oldVersionBytes;
    std::optional<std::int64_t> objectCount;
    std::optional<std::int64_t> versionCount;

    bool operator==(const StorageUsage&) const = default;

    // Reads a JSON object body by the field names; "totalBytes" is required, the others are
    // absent when missing or null; other keys are ignored. Every value must be a whole number
    // that fits in 64 bits. Throws JsonError otherwise.
    static StorageUsage fromJson(std::string_view body);
};

}  // namespace pavlune
