#include "updates/UpdateManifest.h"

#include "Json.h"

namespace pavlune {

UpdateManifest UpdateManifest::fromServiceVersionInfo(std::string_view body) {
    const Json info = json::parse(body, json::TopLevel::object);
    const Json& manifest = json::require(info, "Quoddle");
    if (!manifest.is_object()) throw JsonError("Quoddle is not an object");

    const std::string urlText = json::requireString(manifest, "downloadURL");
    const QUrl url(QString::fromStdString(urlText), QUrl::StrictMode);
    if (urlText.empty() || !url.isValid()) throw JsonError("downloadURL is not a URL");

    return UpdateManifest{
        .version = json::requireString(manifest, "version"),
        .minimumVersion = json::optionalString(manifest, "minimumVersion"),
        .downloadURL = url,
        .minimumSystemVersion = json::optionalString(manifest, "minimumSystemVersion"),
    };
}

}  // namespace pavlune
