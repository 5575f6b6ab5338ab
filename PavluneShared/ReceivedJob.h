#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "Json.h"

namespace pavlune {

// The record of a received job: written as "job.json" next to the job's PDF and sent over the link.
struct ReceivedJob {
    std::string id;  // lower-case UUID, also the job's spool folder name
    std::int32_t ippJobID = 0;
    std::string title;
    std::string userName;
    std::uint32_t uid = 0;
    std::chrono::system_clock::time_point receivedAt;
    std::int64_t documentBytes = 0;

    friend bool operator==(const ReceivedJob&, const ReceivedJob&) = default;

    // Compact JSON; receivedAt as "2026-03-01T09:15:07Z" (whole seconds, UTC).
    Json toJson() const;
    std::string encode() const;
    // All seven keys required, extra keys ignored; only the whole-second "Z" date form is accepted.
    // Throws JsonError.
    static ReceivedJob fromJson(const Json& object);
    static ReceivedJob decode(std::string_view text);

    static std::string encodeList(const std::vector<ReceivedJob>& jobs);
    static std::vector<ReceivedJob> decodeList(std::string_view text);
};

// ISO 8601 in UTC with whole seconds: "2026-03-01T09:15:07Z". Fractions are dropped.
std::string formatISO8601Seconds(std::chrono::system_clock::time_point time);
// Accepts exactly that form; throws JsonError otherwise.
std::chrono::system_clock::time_point parseISO8601Seconds(std::string_view text);

}  // namespace pavlune
