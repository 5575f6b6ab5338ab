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

#include "DesktopWorkspace.h"
#include "DiagnosticLog.h"
#include "DialogFileChooser.h"
#include "FreedesktopNotifications.h"
#include "InstalledRun.h"
#include "KeychainTokenStore.h"
#include "LargeAllocations.h"
#include "Localization.h"
#include "LoginItem.h"
#include "LogSanitizer.h"
#include "MessageBoxAlertPresenter.h"
#include "PavluneConstants.h"
#include "PrivilegedRunner.h"
#include "QtTranslations.h"
#include "SingleInstance.h"
#include "UsageAnalyticsClient.h"
#include "AtomicFile.h"
#include "account/AppModelDownloaderAccount.h"
#include "analytics/AppAnalytics.h"
#include "app/AppDelegate.h"
#include "app/AppDependencies.h"
#include "app/AppModel.h"
#include "async/Detach.h"
#include "downloader/DocumentDownloaderModel.h"
#include "reporting/ReportingSupport.h"
#include "tools/LogExporter.h"
#include "ui/downloader/DocumentDownloaderView.h"
#include "ui/guide/SetupGuideWindow.h"
#include "ui/panel/AppModelPanelSource.h"
#include "ui/panel/ControlPanelWindow.h"
#include "ui/tray/Tray.h"
#include "ui/windows/AppDelegateWindows.h"
#include "ui/windows/EulaWindow.h"
#include "ui/windows/SignInWaitDialog.h"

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

// The end after the quit's grace: what still holds the job in progress (a sign-in in the
// browser, a slow service) ends with the process, and the job stays unfinished at the daemon,
// which hands it out again at the next start. A privileged run still going (its password was
// given, so it can no longer be stopped) is waited for: no root script outlives the program.
void exitWhenUnheld(const AppModel& model) {
    if (model.isQuitHeld()) {
        QTimer::singleShot(std::chrono::milliseconds(200), qApp, [&model] { exitWhenUnheld(model); });
        return;
    }
    DiagnosticLog::app().write("app.log", "Quitting without waiting for the job in progress");
    // Half-written exports and atomic writes go first: nothing else will remove them.
    TemporaryFiles::removeAll();
    std::fflush(nullptr);
    ::_exit(0);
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

    // Task switchers and Wayland find the program's entry, and its icon, by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("pavlune-menubar"));
    QApplication::setWindowIcon(programIcon());
    installQtTranslations(AppLanguage::current());

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return 1;
    QSocketNotifier quitNotifier(signalPipe[0], QSocketNotifier::Read);
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // The session's end, Ctrl+C and a closed terminal each quit as the menu's Quit does: the job in
    // progress stays at the daemon. The PDF worker runs in a session of its own, so none of these
    // reach it through the terminal or the process group.
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);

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
        downloader.reload = [model = &parts->model] { detach(model->reload()); };
        downloader.owned = std::move(parts);
        return downloader;
    };
    WidgetWindowFactory windows(model, std::move(builders));

    bool quitting = false;
    const auto quit = [&model, &quitting, alerts] {
        if (quitting) return;
        quitting = true;
        DiagnosticLog::app().write("app.log", "Quitting");
        // The model knows of the quit first, so whatever the closing alerts answer is dropped.
        detach(quitWhenIdle(model));
        // A job waiting on a question would hold the quit until someone answers: open alerts
        // close, answered as dismissed, never as a choice of the user's.
        alerts->dismissAll();
        QTimer::singleShot(std::chrono::seconds(10), qApp, [&model] { exitWhenUnheld(model); });
    };
    AppDelegate::Environment environment;
    environment.installedRun = InstalledRun::isInstalled();
    environment.startedAtLogin = arguments.contains(QLatin1String(LoginItem::startArgument.data(), LoginItem::startArgument.size()));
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
