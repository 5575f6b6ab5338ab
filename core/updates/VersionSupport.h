#pragma once

#include <optional>
#include <string_view>

namespace pavlune::VersionSupport {

// Whether the service still supports the running version. Without a readable minimum, or with
// an unreadable running version, nothing is refused.
bool isSupported(std::string_view currentVersion, std::optional<std::string_view> minimumVersion);

}  // namespace pavlune::VersionSupport
