#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QCoro/QCoroTask>
#include <QUrl>

#include "api/HTTPTransport.h"
#include "updates/UpdateManifest.h"
#include "async/CancellationToken.h"

namespace pavlune {

struct AvailableUpdate {
    std::string version;  // in AppVersion's description form
    QUrl downloadURL;

    bool operator==(const AvailableUpdate&) const = default;
};

struct UpdateCheckResult {
    std::optional<AvailableUpdate> available;
    std::optional<std::string> minimumVersion;  // the manifest's text, unchanged

    bool operator==(const UpdateCheckResult&) const = default;
};

// The operating system's release, for manifests that name the oldest one a release runs on.
struct SystemVersion {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t patch = 0;
};

// Fetches the release manifest and decides whether to offer an update. Holds only values fixed
// at construction; stores nothing and logs nothing (the caller decides).
class UpdateChecker {
public:
    // The manifest's "minimumSystemVersion" names releases of another operating system, so the
    // application passes no system version and that requirement is not applied.
    UpdateChecker(QUrl manifestURL, std::string currentVersion, std::optional<SystemVersion> systemVersion,
                  std::shared_ptr<HTTPTransport> transport);

    // Fails with the transport's error, APIError::http (status, no message) for a status outside
    // 200…299, or JsonError for a body that is not a manifest.
    QCoro::Task<UpdateCheckResult> check(CancellationToken cancel = {}) const;

    // The offer a manifest makes to the running version, or nothing: both versions readable, the
    // manifest's newer, an https download URL, and (with a system version) a system that is not
    // older than a present "minimumSystemVersion".
    static std::optional<AvailableUpdate> update(const UpdateManifest& manifest, const std::string& currentVersion,
                                                 const std::optional<SystemVersion>& systemVersion);

private:
    QUrl manifestURL_;
    std::string currentVersion_;
    std::optional<SystemVersion> systemVersion_;
    std::shared_ptr<HTTPTransport> transport_;
};

}  // namespace pavlune
