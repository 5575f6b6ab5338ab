/*
 * Joins fixed text and the build configuration's host names into the paths, URLs and signing text
 * the program uses. Accessors that return a reference hand out the same object on every call, so
 * callers may keep it. Some build their value from another accessor, which works whichever is
 * called first because the inner one is initialized on demand.
 */
#include "PavluneConstants.h"

#include "Localization.h"
#include "PavluneBuildConfig.h"

namespace pavlune::PavluneConstants {

const std::filesystem::path& daemonSupportDirectory() {
    static const std::filesystem::path p = "/var/lib/pavlune";
    return p;
}
const std::filesystem::path& daemonConfigURL() {
    // The right-hand side must stay relative: an absolute path there would replace the support
    // directory instead of extending it.
    static const std::filesystem::path p = daemonSupportDirectory() / "printerd.json";
    return p;
}
const std::filesystem::path& daemonSpoolDirectory() {
    static const std::filesystem::path p = daemonSupportDirectory() / "Spool";
    return p;
}
const std::filesystem::path& daemonLogDirectory() {
    static const std::filesystem::path p = "/var/log/pavlune";
    return p;
}

namespace {
std::string https(std::string_view host, std::string_view path) {
    // Nothing is inserted between the parts, so the host comes without a scheme and the path
    // starts with a slash.
    return "https://" + std::string(host) + std::string(path);
}
}  // namespace

const std::string& productionAPIBaseURL() {
    static const std::string u = https(build::apiHost, "/");
    return u;
}
const std::string& stagingAPIBaseURL() {
    static const std::string u = https(build::stagingApiHost, "/");
    return u;
}
const std::string& apiBaseURL() {
    // The sign-in redirect is built on this value, so pointing it at another host moves that
    // address too.
    static const std::string u = productionAPIBaseURL();
    return u;
}
const std::string& websiteURL() {
    static const std::string u = https(build::websiteHost, "/");
    return u;
}
const std::string& appStoreURL() {
    static const std::string u = https(build::appStoreHost, "/app/id" + std::string(build::appStoreID));
    return u;
}
const std::string& serviceStatusURL() {
    static const std::string u = https(build::websiteHost, "/status");
    return u;
}
const std::string& updateManifestURL() {
    static const std::string u = https(build::webAppHost, "/ServiceInformation/version.json");
    return u;
}
const std::string& commercialTransactionsURL() {
    static const std::string u = https(build::websiteHost, "/ja/specified-commercial-transactions-act");
    return u;
}
const std::string& supportEmail() {
    static const std::string u(build::supportEmail);
    return u;
}
const std::string& appleAuthorizeURL() {
    static const std::string u = https(build::appleAuthHost, "/auth/authorize");
    return u;
}
const std::string& appleSignInRedirectURI() {
    // "login/apple/callback" resolved against the API base, whose path is "/".
    static const std::string u = apiBaseURL() + "login/apple/callback";
    // Plain joining works only because the base ends in a slash; without it the path would run
    // into the host name.
    return u;
}
const std::string& openDownloaderURL() {
    static const std::string u = std::string(appURLScheme) + "://downloader";
    return u;
}

std::string testPrintTitle() { return L("パヴルン テスト印刷"); }

std::string codeSigningRequirement(std::string_view identifier) {
    // The identifier goes between the quotes unescaped, so it must not contain a quote itself.
    std::string text = "identifier \"";
    text += identifier;
    text += "\" and anchor apple generic and certificate leaf[subject.OU] = \"";
    text += teamIdentifier;
    text += "\"";
    return text;
}

}  // namespace pavlune::PavluneConstants
