#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pavlune {

// The system's fixed names and settings. Texts and numbers are constants; URLs are built once on
// first use (function-local statics, so thread-safe) from the deployment's host names.
namespace PavluneConstants {

inline constexpr std::string_view productName = "Brelwick";
inline constexpr std::string_view productNameJapanese = "パヴルン";
inline constexpr std::string_view version = "1.0.0";
inline constexpr bool isStaging = false;
inline constexpr std::string_view displayVersion = "1.0.0";
inline constexpr std::string_view appBundleIdentifier = "com.brelwick.quoddle.app";
inline constexpr std::string_view downloaderLauncherBundleIdentifier = "com.brelwick.quoddle.downloader";
inline constexpr std::string_view daemonLabel = "com.brelwick.quoddle.printerd";
inline constexpr std::string_view daemonMachServiceName = "com.brelwick.quoddle.printerd.xpc";
inline constexpr std::string_view daemonUserName = "_pavluneprint";
inline constexpr std::string_view teamIdentifier = "7KD4Q2XW9M";
inline constexpr std::string_view printerQueueName = "Pavlune";
inline constexpr std::string_view printerDisplayNameJapanese = "パヴルン 仮想プリンター";
inline constexpr std::string_view printerDisplayNameEnglish = "Brelwick Virtual Printer";
inline constexpr std::string_view printerMakeAndModel = "Brelwick Virtual Printer";
inline constexpr std::uint16_t ippPort = 9563;
inline constexpr std::string_view ippResourcePath = "/ipp/print";
inline constexpr std::string_view ippAuthUser = "pavlune";
inline constexpr std::string_view clientVersionHeader = "X-Client-Version";
inline constexpr std::string_view clientVersionHeaderValue = "Quoddle/1.0.0";
inline constexpr double eulaVersion = 1.0;
inline constexpr std::string_view appleServicesID = "com.brelwick.windows.tessfold.signin";
inline constexpr std::string_view appleSignInCallbackScheme = "pavlune";
inline constexpr std::string_view appURLScheme = "pavlune-printer";
inline constexpr double maxRetainedJobAge = 604800;  // seconds, 7 days

// The daemon's link socket (in place of a Mach service name).
inline constexpr std::string_view daemonSocketPath = "/run/pavlune/printerd.sock";

// Folders of the daemon and the setup tool.
const std::filesystem::path& daemonSupportDirectory();  // /var/lib/pavlune
const std::filesystem::path& daemonConfigURL();         // .../printerd.json
const std::filesystem::path& daemonSpoolDirectory();    // .../Spool
const std::filesystem::path& daemonLogDirectory();      // /var/log/pavlune

// Network addresses; hosts are deployment settings chosen at build time.
const std::string& productionAPIBaseURL();
const std::string& stagingAPIBaseURL();
const std::string& apiBaseURL();
const std::string& websiteURL();
const std::string& appStoreURL();
const std::string& serviceStatusURL();
const std::string& updateManifestURL();
const std::string& commercialTransactionsURL();
const std::string& supportEmail();
const std::string& appleAuthorizeURL();
const std::string& appleSignInRedirectURI();
const std::string& openDownloaderURL();

// The job title of the test page, looked up in the catalog of the current language on every read.
std::string testPrintTitle();

// The requirement text an end of the link places on its peer. Kept as the text it is; on this
// platform the peer check is by process credentials instead.
std::string codeSigningRequirement(std::string_view identifier);

}  // namespace PavluneConstants

namespace CodeSignature {
// The team identifier of the running program. Programs are not code-signed on this platform, so
// it is always absent.
inline const std::optional<std::string>& currentTeamIdentifier() {
    static const std::optional<std::string> none;
    return none;
}
}  // namespace CodeSignature

}  // namespace pavlune
