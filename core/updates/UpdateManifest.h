#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <QUrl>

namespace pavlune {

// The newest release as the maker's "/ServiceInformation/version.json" describes it.
struct UpdateManifest {
    std::string version;
    std::optional<std::string> minimumVersion;  // the oldest version the service still supports
    QUrl downloadURL;
    std::optional<std::string> minimumSystemVersion;

    bool operator==(const UpdateManifest&) const = default;

    // Reads the whole file: {"Quoddle": {...}} (keys exactly as written, others ignored; null
    // counts as absent). Throws JsonError when the body is not a JSON object, "Quoddle",
    // "version" or "downloadURL" is missing, a value has the wrong type, or the download URL
    // does not parse strictly.
    static UpdateManifest fromServiceVersionInfo(std::string_view body);
};

}  // namespace pavlune
