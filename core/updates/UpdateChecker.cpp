#include "updates/UpdateChecker.h"

#include <utility>

#include "api/APIError.h"
#include "updates/AppVersion.h"
#include "PavluneConstants.h"

namespace pavlune {

UpdateChecker::UpdateChecker(QUrl manifestURL, std::string currentVersion, std::optional<SystemVersion> systemVersion,
                             std::shared_ptr<HTTPTransport> transport)
    : manifestURL_(std::move(manifestURL)),
      currentVersion_(std::move(currentVersion)),
      systemVersion_(systemVersion),
      transport_(std::move(transport)) {}

QCoro::Task<UpdateCheckResult> UpdateChecker::check(CancellationToken cancel) const {
    // The transport never caches and gives up after 60 seconds without progress. No
    // authorisation: the manifest is public.
    HTTPRequest request;
    request.url = manifestURL_;
    request.setHeader(QByteArray::fromStdString(std::string(PavluneConstants::clientVersionHeader)),
                      QByteArray::fromStdString(std::string(PavluneConstants::clientVersionHeaderValue)));
    const std::string currentVersion = currentVersion_;
    const std::optional<SystemVersion> systemVersion = systemVersion_;
    const std::shared_ptr<HTTPTransport> transport = transport_;

    const HTTPResponse response = co_await transport->data(std::move(request), std::move(cancel));
    if (response.status < 200 || response.status > 299) throw APIError::http(response.status, std::nullopt);
    const UpdateManifest manifest = UpdateManifest::fromServiceVersionInfo(
        std::string_view(response.body.constData(), static_cast<std::size_t>(response.body.size())));
    co_return UpdateCheckResult{update(manifest, currentVersion, systemVersion), manifest.minimumVersion};
}

std::optional<AvailableUpdate> UpdateChecker::update(const UpdateManifest& manifest, const std::string& currentVersion,
                                                     const std::optional<SystemVersion>& systemVersion) {
    const std::optional<AppVersion> offered = AppVersion::parse(manifest.version);
    const std::optional<AppVersion> running = AppVersion::parse(currentVersion);
    if (!offered || !running) return std::nullopt;
    if (!(*running < *offered)) return std::nullopt;
    if (manifest.downloadURL.scheme().toLower() != QLatin1String("https")) return std::nullopt;
    if (systemVersion && manifest.minimumSystemVersion) {
        const std::optional<AppVersion> required = AppVersion::parse(*manifest.minimumSystemVersion);
        if (!required) return std::nullopt;
        const AppVersion system{{systemVersion->major, systemVersion->minor, systemVersion->patch}};
        if (system < *required) return std::nullopt;
    }
    return AvailableUpdate{offered->description(), manifest.downloadURL};
}

}  // namespace pavlune
