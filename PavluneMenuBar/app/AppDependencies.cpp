#include "app/AppDependencies.h"

#include <QFile>
#include <QLocale>
#include <QSslCertificate>

#include <stdexcept>

#include "AlertPresenter.h"
#include "KeychainTokenStore.h"
#include "PavluneConstants.h"
#include "analytics/AppAnalytics.h"
#include "api/NetworkTransport.h"
#include "library/DocumentLibrary.h"
#include "printer/DaemonClient.h"
#include "reporting/AnalyticsConsentPrompt.h"
#include "savings/PageCountStore.h"
#include "settings/AppPreferences.h"
#include "settings/UserDefaults.h"

namespace pavlune {
namespace {

constexpr const char* tokenService = "com.brelwick.quoddle.app.auth";

std::shared_ptr<HTTPTransport> makeTransport(const AppOptions& options) {
    NetworkTransport::Options transportOptions;
    if (options.caFile) {
        QFile file(QString::fromStdString(options.caFile->string()));
        if (!file.open(QIODevice::ReadOnly)) throw std::invalid_argument("--ca-file: cannot read " + options.caFile->string());
        // Only the first certificate: the option adds one authority.
        const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.read(1024 * 1024), QSsl::Pem);
        if (certificates.isEmpty()) throw std::invalid_argument("--ca-file: no PEM certificate in " + options.caFile->string());
        transportOptions.extraCACertificates.append(certificates.front());
    }
    return std::make_shared<NetworkTransport>(transportOptions);
}

// A coroutine of its own holding the presenter, so the question outlives any copy of the function.
QCoro::Task<std::optional<bool>> askConsent(std::shared_ptr<AlertPresenter> alerts) {
    co_return co_await AnalyticsConsentPrompt::ask(*alerts);
}

}  // namespace

AppOptions AppOptions::parse(const QStringList& arguments) {
    AppOptions options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument != QLatin1String("--service-url") && argument != QLatin1String("--ca-file")) continue;
        if (i + 1 >= arguments.size()) throw std::invalid_argument(argument.toStdString() + " needs a value");
        const QString value = arguments[++i];
        if (argument == QLatin1String("--service-url")) {
            QUrl url(value, QUrl::StrictMode);
            if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() ||
                !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()) {
                throw std::invalid_argument("--service-url must be an https URL with a host");
            }
            if (!url.path().endsWith(u'/')) url.setPath(url.path() + u'/');
            options.serviceURL = url;
        } else {
            options.caFile = std::filesystem::path(value.toStdString());
        }
    }
    return options;
}

const MarketProfile& AppDependencies::marketFor(const QLocale& locale) {
    const QString code = QLocale::territoryToCode(locale.territory());
    if (locale.territory() == QLocale::AnyTerritory || code.isEmpty()) return MarketProfile::resolve(std::nullopt);
    const std::string region = code.toStdString();
    return MarketProfile::resolve(region);
}

std::shared_ptr<KeychainTokenStore> AppDependencies::makeTokenStore() {
    return std::make_shared<KeychainTokenStore>(tokenService);
}

AppDependencies::AppDependencies(DesktopSeams desktopSeams, const AppOptions& options,
                                 std::shared_ptr<TokenStoring> tokens)
    : defaults(std::make_shared<UserDefaults>(UserDefaults::defaultPath())),
      preferences(std::make_shared<AppPreferences>(*defaults)),
      tokenStore(tokens ? std::move(tokens) : makeTokenStore()),
      apiBaseURL(options.serviceURL ? options.serviceURL->toString().toStdString() : PavluneConstants::apiBaseURL()),
      transport(makeTransport(options)),
      pageCountStore(std::make_shared<PageCountStore>(PageCountStore::defaultPath())),
      documentCacheRoot(DocumentLibrary::defaultRoot()),
      market(marketFor(QLocale::system())),
      makeDaemon([](std::function<void()> onJobsArrived) -> std::shared_ptr<DaemonConnecting> {
          return std::make_shared<DaemonClient>(std::move(onJobsArrived));
      }),
      printer([] { return PrinterRegistration::lookUp(); }),
      updateManifestURL(options.serviceURL
                            ? options.serviceURL->resolved(QUrl(QStringLiteral("/ServiceInformation/version.json"))).toString().toStdString()
                            : PavluneConstants::updateManifestURL()),
      analytics(&AppAnalytics::shared()),
      desktop(std::move(desktopSeams)) {
    std::shared_ptr<AlertPresenter> alerts = desktop.alerts;
    askAnalyticsConsent = [alerts] { return askConsent(alerts); };
}

}  // namespace pavlune
