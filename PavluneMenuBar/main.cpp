// pavlune-menubar: the application. One instance per user; later launches hand their URLs to it.
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <stdexcept>

#include <QApplication>
#include <QSocketNotifier>
#include <QUrl>

#include "AppDependencies.h"
#include "AppModel.h"
#include "DesktopWorkspace.h"
#include "DiagnosticLog.h"
#include "EulaWindow.h"
#include "FreedesktopNotifications.h"
#include "InstalledRun.h"
#include "MessageBoxAlertPresenter.h"
#include "ReportingSupport.h"
#include "SignInWaitDialog.h"
#include "SingleInstance.h"
#include "UsageAnalyticsClient.h"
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

// Where each URL goes; anything else is ignored. URLs are never logged: a callback carries a token.
void route(AppModel& model, const QString& text) {
    const QUrl url(text);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("pavlune")) {
        model.handleSignInCallback(url);
    } else if (scheme == QLatin1String("pavlune-printer")) {
        if (url.host().compare(QLatin1String("downloader"), Qt::CaseInsensitive) == 0) {
            if (model.openDownloader) model.openDownloader();
        } else if (model.openControlPanel) {
            model.openControlPanel();
        }
    }
}

QCoro::Task<> quitWhenIdle(AppModel& model) {
    co_await model.shutdown();
    QCoreApplication::quit();
}

}  // namespace

int main(int argc, char** argv) {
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

    SingleInstance instance;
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
        dependencies = std::make_unique<AppDependencies>(DesktopSeams{alerts, workspace, notifications}, options);
    } catch (const std::invalid_argument& error) {
        std::fprintf(stderr, "pavlune-menubar: %s\n", error.what());
        return 2;
    }

    // The launch order: consent store, reporting, the model, then its start.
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

    QObject::connect(&instance, &SingleInstance::urlsReceived, &model, [&model](const QStringList& urls) {
        for (const QString& url : urls) route(model, url);
    });
    bool quitting = false;
    QObject::connect(&quitNotifier, &QSocketNotifier::activated, &model, [&model, &quitting] {
        char bytes[16];
        [[maybe_unused]] const auto drained = ::read(signalPipe[0], bytes, sizeof bytes);
        if (quitting) return;
        quitting = true;
        DiagnosticLog::app().write("app.log", "Quitting");
        SharedTask<void> detached(quitWhenIdle(model));
    });

    model.start();
    for (const QString& url : urlArguments(arguments)) route(model, url);
    return QCoreApplication::exec();
}
