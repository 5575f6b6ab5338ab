/*
 * Turns a storage report's JSON body into typed counts, of which the total alone must be present.
 */
#include "documents/StorageUsage.h"

#include "Json.h"

namespace pavlune {

StorageUsage StorageUsage::fromJson(std::string_view body) {
    const Json object = json::parse(body, json::TopLevel::object);
    // Braced initialisers run in the order written, so a missing total throws before the other
    // counts are read.
    return StorageUsage{
        .totalBytes = json::requireInteger<std::int64_t>(object, "totalBytes"),
        .currentVersionBytes = json::optionalInteger<std::int64_t>(object, "currentVersionBytes"),
        .oldVersionBytes = json::optionalInteger<std::int64_t>(object, "oldVersionBytes"),
        .objectCount = json::optionalInteger<std::int64_t>(object, "objectCount"),
        .versionCount = json::optionalInteger<std::int64_t>(object, "versionCount"),
    };
}

}  // namespace pavlune
