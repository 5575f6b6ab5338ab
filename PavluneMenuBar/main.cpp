// pavlune-menubar: the application. One instance per user; later launches hand their URLs to it.
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <future>
#include <stdexcept>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <QWidget>

#include "AppDelegate.h"
#include "AppDelegateWindows.h"
#include "AppDependencies.h"
#include "AppModel.h"
#include "AppModelDownloaderAccount.h"
#include "AppModelPanelSource.h"
#include "ControlPanelWindow.h"
#include "DesktopWorkspace.h"
#include "DialogFileChooser.h"
#include "DiagnosticLog.h"
#include "DocumentDownloaderModel.h"
#include "DocumentDownloaderView.h"
#include "EulaWindow.h"
#include "FreedesktopNotifications.h"
#include "InstalledRun.h"
#include "KeychainTokenStore.h"
#include "LargeAllocations.h"
#include "Localization.h"
#include "LogExporter.h"
#include "LogSanitizer.h"
#include "MessageBoxAlertPresenter.h"
#include "ReportingSupport.h"
#include "SignInWaitDialog.h"
#include "SingleInstance.h"
#include "UsageAnalyticsClient.h"
#include "PavluneConstants.h"
#include "PrivilegedRunner.h"
#include "SetupGuideWindow.h"
#include "analytics/AppAnalytics.h"

using namespace pavlune;

namespace {

int signalPipe[2] = {-1, -1};

void onQuitSignal(int) {
    const char byte = 1;
    // Only an async-signal-safe write; the event loop does the rest.
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// The URLs among the arguments: those of our two schemes; options and their values are not URLs.
QStringList urlArguments(const QStringList& arguments) {
    QStringList urls;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--service-url") || argument == QLatin1String("--ca-file")) {
            ++i;
            continue;
        }
        const QString scheme = QUrl(argument).scheme().toLower();
        if (scheme == QLatin1String("pavlune") || scheme == QLatin1String("pavlune-printer")) urls.append(argument);
    }
    return urls;
}

QCoro::Task<> quitWhenIdle(AppModel& model) {
    co_await model.shutdown();
    QCoreApplication::quit();
}

}  // namespace

int main(int argc, char** argv) {
    mapLargeAllocations(applicationLargeAllocation);
    // The launch that will serve starts reading the user's tokens from the keyring before the
    // toolkit is up: the model asks for them when it is built, and the first read (a bus
    // connection and a session with the keyring) takes about as long as the toolkit's own start.
    SingleInstance instance;
    const std::shared_ptr<KeychainTokenStore> tokens = AppDependencies::makeTokenStore();
    if (instance.takeLock()) tokens->prefetch();
    // The first log line compiles the log's redaction patterns; that too is done beside the
    // toolkit's start.
    auto sanitizer = std::async(std::launch::async, &LogSanitizer::prepare);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList arguments = QCoreApplication::arguments();

    AppOptions options;
    try {
        options = AppOptions::parse(arguments.mid(1));
    } catch (const std::invalid_argument& error) {
        std::fprintf(stderr, "pavlune-menubar: %s\n", error.what());
        return 2;
    }

    switch (instance.claim(urlArguments(arguments))) {
    case SingleInstance::Outcome::handedOver: return 0;
    case SingleInstance::Outcome::unavailable:
        std::fprintf(stderr, "pavlune-menubar: %s\n", instance.failure().c_str());
        return 1;
    case SingleInstance::Outcome::primary: break;
    }

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return 1;
    QSocketNotifier quitNotifier(signalPipe[0], QSocketNotifier::Read);
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);

    auto workspace = std::make_shared<DesktopWorkspace>();
    auto alerts = std::make_shared<MessageBoxAlertPresenter>();
    auto notifications = std::make_shared<FreedesktopNotifications>();
    std::unique_ptr<AppDependencies> dependencies;
    try {
        dependencies = std::make_unique<AppDependencies>(DesktopSeams{alerts, workspace, notifications}, options, tokens);
    } catch (const std::invalid_argument& error) {
        std::fprintf(stderr, "pavlune-menubar: %s\n", error.what());
        return 2;
    }

    // The launch order: the log line, the consent store and reporting (the model reads the
    // consent when it is built), then the delegate: login item, tray, the model's start, the guide.
    DiagnosticLog::app().write("app.log", std::string("Launched ") + std::string(PavluneConstants::displayVersion));
    AppAnalytics& analytics = *dependencies->analytics;
    analytics.enableConsent(
        std::make_shared<AnalyticsConsentStore>(dependencies->defaults, AnalyticsConsentStore::defaultURL()));
    ReportingSupport::Setup reporting;
    reporting.installedRun = InstalledRun::isInstalled();
    reporting.settings = UsageAnalyticsClient::buildSettings();
    reporting.transport = dependencies->transport;
    const auto reportingClient = ReportingSupport::start(reporting, analytics);

    EulaWindow eula(*workspace, alerts, analytics);
    AppViews views;
    views.signInWait = std::make_shared<SignInWaitDialog>();
    views.askAgreement = [&eula](bool asksAnalytics) { return eula.askAgreement(asksAnalytics); };
    AppModel model(std::move(*dependencies), std::move(views));
    DialogFileChooser files;

    WindowBuilders builders;
    const PrivilegedRunner runner;
    builders.controlPanel = [&model, &eula, &files, &runner](SettingsSection section, std::function<void()> openGuide) {
        return new ControlPanelWindow(model,
                                      ControlPanelSeams{&eula, &files, &runner, &DiagnosticLog::app(), std::move(openGuide), {}},
                                      section);
    };
    builders.setupGuide = [&model, &eula] { return new SetupGuideWindow(model, [&eula] { eula.show(); }); };
    builders.downloader = [&model, &analytics, alerts, workspace, &files] {
        // The downloader's model lives as long as its window.
        struct Parts {
            Parts(AppModel& app, AppAnalytics& analytics, AlertPresenter& alerts, Workspace& workspace, FileChooser& files)
                : account(app), model(account, analytics, alerts, workspace, files) {}
            AppModelDownloaderAccount account;
            DocumentDownloaderModel model;
        };
        auto parts = std::make_shared<Parts>(model, analytics, *alerts, *workspace, files);
        WindowBuilders::Downloader downloader;
        downloader.window = new DocumentDownloaderView(parts->model, [&model](QWidget* anchor) {
            QWindow* window = anchor ? anchor->window()->windowHandle() : nullptr;
            SharedTask<bool> detached(model.signIn(window));
        });
        downloader.reload = [model = &parts->model] { SharedTask<void> detached(model->reload()); };
        downloader.owned = std::move(parts);
        return downloader;
    };
    WidgetWindowFactory windows(model, std::move(builders));

    bool quitting = false;
    const auto quit = [&model, &quitting, alerts] {
        if (quitting) return;
        quitting = true;
        DiagnosticLog::app().write("app.log", "Quitting");
        // A job waiting on a question would hold the quit until someone answers: open alerts
        // close as their escape key would.
        alerts->dismissAll();
        SharedTask<void> detached(quitWhenIdle(model));
        // Whatever else still holds the job in progress (a sign-in in the browser, a slow
        // service) ends with the process: the job stays unfinished at the daemon, which hands it
        // out again at the next start.
        QTimer::singleShot(std::chrono::seconds(10), qApp, [] {
            DiagnosticLog::app().write("app.log", "Quitting without waiting for the job in progress");
            std::fflush(nullptr);
            ::_exit(0);
        });
    };
    AppDelegate::Environment environment;
    environment.installedRun = InstalledRun::isInstalled();
    environment.program = QCoreApplication::applicationFilePath().toStdString();
    environment.exportLogs = [&model, &files, alerts, workspace]() -> QCoro::Task<> {
        return LogExporter::exportLogs(model.daemon(), {files, *alerts, *workspace, DiagnosticLog::app()});
    };
    environment.quit = quit;
    AppDelegate delegate(model, windows, std::move(environment));

    QObject::connect(&instance, &SingleInstance::urlsReceived, &delegate,
                     [&delegate](const QStringList& urls) { delegate.handleLaunch(urls); });
    QObject::connect(&quitNotifier, &QSocketNotifier::activated, &model, [&quit] {
        char bytes[16];
        [[maybe_unused]] const auto drained = ::read(signalPipe[0], bytes, sizeof bytes);
        quit();
    });

    delegate.launch(urlArguments(arguments));
    return QCoreApplication::exec();
}
