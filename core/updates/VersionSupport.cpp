#include "updates/VersionSupport.h"

#include "updates/AppVersion.h"

namespace pavlune::VersionSupport {

bool isSupported(std::string_view currentVersion, std::optional<std::string_view> minimumVersion) {
    if (!minimumVersion) return true;
    const std::optional<AppVersion> minimum = AppVersion::parse(*minimumVersion);
    const std::optional<AppVersion> current = AppVersion::parse(currentVersion);
    if (!minimum || !current) return true;
    return *current >= *minimum;
}

}  // namespace pavlune::VersionSupport
