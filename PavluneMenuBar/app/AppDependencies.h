#pragma once

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "printer/PrinterRegistration.h"
#include "settings/MarketProfile.h"

class QLocale;

namespace pavlune {

class AlertPresenter;
class AppAnalytics;
class AppPreferences;
class DaemonConnecting;
class DesktopNotifications;
class HTTPTransport;
class KeychainTokenStore;
class PageCountStore;
class TokenStoring;
class UserDefaults;
class Workspace;

// The desktop services the model talks to: real ones from main, recording ones in tests.
struct DesktopSeams {
    std::shared_ptr<AlertPresenter> alerts;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<DesktopNotifications> notifications;
};

// The program's options that change where the application's services are.
struct AppOptions {
    // --service-url URL: another document service (https only); the update manifest is then
    // "/ServiceInformation/version.json" on its host.
    std::optional<QUrl> serviceURL;
    // --ca-file PEM: one more certificate authority for the application's transport.
    std::optional<std::filesystem::path> caFile;

    // Reads the options out of the arguments (other arguments are left to their readers); throws
    // std::invalid_argument with a message for an option that is missing its value or not allowed.
    static AppOptions parse(const QStringList& arguments);
};

// Everything outside the application model that it needs, with the defaults of a run. Building
// it opens no connection, sends nothing, shows nothing and reads no file; the daemon client is
// made only when the model first asks for it. The shared objects are shared with the model.
struct AppDependencies {
    using MakeDaemon = std::function<std::shared_ptr<DaemonConnecting>(std::function<void()> onJobsArrived)>;

    // `tokenStore` empty: the store that makeTokenStore() makes.
    explicit AppDependencies(DesktopSeams desktop, const AppOptions& options = {},
                             std::shared_ptr<TokenStoring> tokenStore = nullptr);

    // The user's tokens in the keyring, under the application's service name.
    static std::shared_ptr<KeychainTokenStore> makeTokenStore();

    // Holds the file behind the preferences.
    std::shared_ptr<UserDefaults> defaults;

    std::shared_ptr<AppPreferences> preferences;
    std::shared_ptr<TokenStoring> tokenStore;
    std::string apiBaseURL;
    std::shared_ptr<HTTPTransport> transport;
    std::shared_ptr<PageCountStore> pageCountStore;
    std::filesystem::path documentCacheRoot;
    MarketProfile market;
    MakeDaemon makeDaemon;
    // The print queue's state; it blocks (a scheduler may be slow), so the model calls it on the pool.
    std::function<PrinterRegistration::QueueState()> printer;
    std::string updateManifestURL;
    AppAnalytics* analytics = nullptr;
    // The consent prompt: whether to share, or nothing when it was closed without an answer.
    std::function<QCoro::Task<std::optional<bool>>()> askAnalyticsConsent;
    DesktopSeams desktop;

    // The market of a locale: its territory's profile; a locale without one gives the United States.
    static const MarketProfile& marketFor(const QLocale& locale);
};

}  // namespace pavlune
