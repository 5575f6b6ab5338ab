#pragma once

#include <exception>
#include <optional>
#include <string>

namespace pavlune::AnalyticsErrorKind {

// A failure reduced to what analytics may carry: "http", "network", "stalled", "offline" or
// "unknown", an HTTP status and a type name.
struct Classification {
    std::string kind;
    std::optional<int> status;
    std::optional<std::string> name;

    bool operator==(const Classification&) const = default;
};

Classification classify(const std::exception& error, bool isOnline);

}  // namespace pavlune::AnalyticsErrorKind
