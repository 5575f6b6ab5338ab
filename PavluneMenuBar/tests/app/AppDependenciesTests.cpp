#include <gtest/gtest.h>

#include <QLocale>

#include "DesktopNotifications.h"
#include "Localization.h"
#include "MenuBarTestSupport.h"
#include "PavluneConstants.h"
#include "RecordingWorkspace.h"
#include "RunTask.h"
#include "ScopedVariable.h"
#include "ScriptedAlertPresenter.h"
#include "TestFiles.h"
#include "TestFolder.h"
#include "analytics/AppAnalytics.h"
#include "api/APIError.h"
#include "app/AppDependencies.h"
#include "printer/TestPrintError.h"
#include "text/UserErrorText.h"

using namespace pavlune;
using testing_support::runTask;

namespace {

class SilentNotifications final : public DesktopNotifications {
public:
    QCoro::Task<bool> serverAvailable() override { co_return false; }
    void notify(const QString&, const QString&) override {}
};

struct Home {
    TestFolder folder;
    ScopedVariable config{"XDG_CONFIG_HOME", (folder.path() / "config").c_str()};
    ScopedVariable data{"XDG_DATA_HOME", (folder.path() / "data").c_str()};
    ScopedVariable cache{"XDG_CACHE_HOME", (folder.path() / "cache").c_str()};
};

DesktopSeams recordingSeams(std::shared_ptr<ScriptedAlertPresenter> alerts) {
    return {std::move(alerts), std::make_shared<RecordingWorkspace>(), std::make_shared<SilentNotifications>()};
}

}  // namespace

TEST(AppDependencies, BuildingOpensAndWritesNothingAndMakesNoDaemonClient) {
    Home home;
    const int socketsBefore = menubartest::openSockets();
    auto alerts = std::make_shared<ScriptedAlertPresenter>();
    const AppDependencies dependencies(recordingSeams(alerts));
    EXPECT_EQ(menubartest::openSockets(), socketsBefore);
    EXPECT_FALSE(std::filesystem::exists(home.folder.path() / "config"));
    EXPECT_FALSE(std::filesystem::exists(home.folder.path() / "data"));
    EXPECT_FALSE(std::filesystem::exists(home.folder.path() / "cache"));

    EXPECT_EQ(dependencies.apiBaseURL, PavluneConstants::apiBaseURL());
    EXPECT_EQ(dependencies.updateManifestURL, PavluneConstants::updateManifestURL());
    EXPECT_EQ(dependencies.documentCacheRoot, home.folder.path() / "cache" / "Pavlune" / "Documents");
    EXPECT_EQ(dependencies.analytics, &AppAnalytics::shared());
    EXPECT_TRUE(dependencies.makeDaemon && dependencies.printer);

    // The consent question goes to the given alerts; a copy of the value asks the same way.
    const AppDependencies copy = dependencies;
    alerts->press(QStringLiteral("OK"), false);
    EXPECT_EQ(runTask(copy.askAnalyticsConsent()), std::optional<bool>(false));
    EXPECT_EQ(runTask(dependencies.askAnalyticsConsent()), std::optional<bool>(true));
    EXPECT_EQ(alerts->requests().size(), 2u);
}

TEST(AppDependencies, TheMarketIsTheLocalesTerritoryElseTheUnitedStates) {
    struct Case {
        QLocale locale;
        const char* region;
    };
    const std::vector<Case> cases = {
        {QLocale(QLocale::Japanese, QLocale::Japan), "JP"},
        {QLocale::c(), "US"},
        {QLocale(QLocale::English, QLocale::UnitedStates), "US"},
        {QLocale(QLocale::Icelandic, QLocale::Iceland), "US"},  // not one of the markets
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        EXPECT_EQ(AppDependencies::marketFor(c.locale).regionCode, c.region);
    }
}

TEST(AppOptions, TakesAnHttpsServiceAndACertificateFileOnly) {
    const AppOptions none = AppOptions::parse({QStringLiteral("pavlune-menubar"), QStringLiteral("pavlune://x")});
    EXPECT_FALSE(none.serviceURL || none.caFile);

    const AppOptions given = AppOptions::parse({QStringLiteral("--service-url"), QStringLiteral("https://127.0.0.1:8443/api"),
                                                QStringLiteral("--ca-file"), QStringLiteral("/tmp/ca.pem")});
    ASSERT_TRUE(given.serviceURL.has_value());
    EXPECT_EQ(given.serviceURL->toString(), QStringLiteral("https://127.0.0.1:8443/api/"));
    EXPECT_EQ(given.caFile, std::filesystem::path("/tmp/ca.pem"));

    for (const char* refused : {"http://127.0.0.1:8080/", "https://", "https://user:secret@host/", "ftp://host/", "not a url",
                                "https://host/?q=1"}) {
        SCOPED_TRACE(refused);
        EXPECT_THROW(AppOptions::parse({QStringLiteral("--service-url"), QString::fromUtf8(refused)}), std::invalid_argument);
    }
    EXPECT_THROW(AppOptions::parse({QStringLiteral("--service-url")}), std::invalid_argument);
    EXPECT_THROW(AppOptions::parse({QStringLiteral("--ca-file")}), std::invalid_argument);
}

TEST(AppOptions, MoveTheServiceAndItsManifestAndAddTheAuthority) {
    Home home;
    auto alerts = std::make_shared<ScriptedAlertPresenter>();
    AppOptions options = AppOptions::parse({QStringLiteral("--service-url"), QStringLiteral("https://127.0.0.1:8443/api/v1")});
    const AppDependencies moved(recordingSeams(alerts), options);
    EXPECT_EQ(moved.apiBaseURL, "https://127.0.0.1:8443/api/v1/");
    EXPECT_EQ(moved.updateManifestURL, "https://127.0.0.1:8443/ServiceInformation/version.json");

    options.caFile = home.folder.path() / "not-a-certificate.pem";
    writeTextFile(*options.caFile, "hello");
    EXPECT_THROW(AppDependencies(recordingSeams(alerts), options), std::invalid_argument);
    options.caFile = home.folder.path() / "missing.pem";
    EXPECT_THROW(AppDependencies(recordingSeams(alerts), options), std::invalid_argument);
}

TEST(UserErrorText, OursLocalisedOthersAFixedSentenceNeverWhat) {
    EXPECT_EQ(userErrorText(TestPrintError::failed()), TestPrintError::failed().errorDescription());
    EXPECT_EQ(userErrorText(APIError::transport("tls: /home/x/secret")), APIError::transport("").errorDescription());
    const std::string fixed = userErrorText(std::runtime_error("/home/someone/private path"));
    EXPECT_EQ(fixed, L("エラーが発生しました。もう一度お試しください。"));
    EXPECT_EQ(userErrorText(SystemError(ENOENT, "open /home/x")), fixed);
}
