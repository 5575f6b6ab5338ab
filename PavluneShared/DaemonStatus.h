#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Json.h"

namespace pavlune {

// The daemon's status as the status call reports it.
struct DaemonStatus {
    std::string version;
    bool listening = false;
    std::uint16_t port = 0;
    std::optional<std::string> lastError;

    friend bool operator==(const DaemonStatus&, const DaemonStatus&) = default;

    std::string encode() const;  // lastError only when present
    static DaemonStatus decode(std::string_view text);  // throws JsonError
};

}  // namespace pavlune
