// The application's desktop services as a command, for tests against real peers (a private
// scheduler, a session bus). Not installed.
//   test-print             exit 0, or 1 with the error's text on standard error
//   printer                prints "installed=<true|false> name=<name>"
//   notify TITLE BODY      asks for notifications and posts one; prints "notifications_enabled=<value>"
//   export-logs DEST       exports the logs to DEST as if it had been chosen; prints "revealed <path>"
//   login-item register|unregister
//                          registers this program to start at login, or removes the entry
//   uninstall --answer uninstall|cancel --pkexec PATH --script PATH
//                          the uninstall with that answer to the confirmation; a success erases
//                          the tokens in the keyring
//   sign-in [--service-url URL] [--ca-file PEM] [--cancel-after MS]
//                          the application's sign-in as the program's one instance: the browser
//                          through the desktop, the callback from a later launch of the program;
//                          the waiting notice cancelled after MS when given; prints "waiting" when
//                          it shows and "signed_in=<true|false>" at the end
// Alerts print "alert <message> | <informative>" and are answered with their default button.
// XDG_*, LANGUAGE and CUPS_SERVER apply as in the application.
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include <QTimer>
#include <QUrl>

#include "DesktopWorkspace.h"
#include "DiagnosticLog.h"
#include "FileChooser.h"
#include "FreedesktopNotifications.h"
#include "InstalledRun.h"
#include "Localization.h"
#include "LoginItem.h"
#include "PrivilegedRunner.h"
#include "KeychainTokenStore.h"
#include "RunTask.h"
#include "account/SignInWaitPrompt.h"
#include "pdfclient/PdfWorkerQueue.h"
#include "ScriptedAlertPresenter.h"
#include "SingleInstance.h"
#include "Workspace.h"
#include "analytics/AppAnalytics.h"
#include "RecordingAnalyticsSink.h"
#include "app/AppDependencies.h"
#include "app/AppModel.h"
#include "app/Notifier.h"
#include "printer/DaemonClient.h"
#include "printer/PrinterRegistration.h"
#include "printer/TestPrint.h"
#include "text/UserErrorText.h"
#include "tools/LogExporter.h"
#include "tools/Uninstaller.h"

using namespace pavlune;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: app_services_driver test-print | printer | notify TITLE BODY | export-logs DEST |\n"
                 "       login-item register|unregister |\n"
                 "       uninstall --answer uninstall|cancel --pkexec PATH --script PATH |\n"
                 "       sign-in [--service-url URL] [--ca-file PEM] [--cancel-after MS]\n");
    return 64;
}

// Prints every alert, then answers it as scripted.
class PrintingAlerts final : public AlertPresenter {
public:
    QCoro::Task<AlertResponse> present(AlertRequest request) override {
        std::printf("alert %s | %s\n", request.message.toUtf8().constData(), request.informativeText.toUtf8().constData());
        std::fflush(stdout);
        co_return co_await script.present(std::move(request));
    }
    ScriptedAlertPresenter script;
};

class FixedChoice final : public FileChooser {
public:
    explicit FixedChoice(QString path) : path_(std::move(path)) {}
    QCoro::Task<std::optional<QString>> chooseSaveFile(QString, QString, QString) override { co_return path_; }
    QCoro::Task<std::optional<QString>> chooseFolder(QString) override { co_return path_; }

private:
    QString path_;
};

class PrintingWorkspace final : public Workspace {
public:
    bool openUrl(const QUrl& url) override {
        std::printf("opened %s\n", url.toString().toUtf8().constData());
        return true;
    }
    void reveal(const QString& path) override { std::printf("revealed %s\n", path.toUtf8().constData()); }
};

int exportLogs(const QString& destination) {
    DaemonClient daemon(nullptr);
    FixedChoice files(destination);
    PrintingAlerts alerts;
    PrintingWorkspace workspace;
    testing_support::runTask(LogExporter::exportLogs(daemon, {files, alerts, workspace, DiagnosticLog::app()}),
                             std::chrono::minutes(5));
    return 0;
}

int loginItem(const QString& action) {
    try {
        if (action == QLatin1String("register")) {
            LoginItem::registerProgram(QCoreApplication::applicationFilePath().toStdString());
        } else if (action == QLatin1String("unregister")) {
            LoginItem::unregister();
        } else {
            return usage();
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}

int uninstall(const QStringList& options) {
    QString answer;
    QString pkexec;
    QString script;
    for (int i = 0; i + 1 < options.size(); i += 2) {
        if (options[i] == QLatin1String("--answer")) answer = options[i + 1];
        else if (options[i] == QLatin1String("--pkexec")) pkexec = options[i + 1];
        else if (options[i] == QLatin1String("--script")) script = options[i + 1];
        else return usage();
    }
    if (options.size() % 2 != 0 || pkexec.isEmpty() || script.isEmpty()) return usage();
    if (answer != QLatin1String("uninstall") && answer != QLatin1String("cancel")) return usage();
    PrintingAlerts alerts;
    alerts.script.press(QString::fromStdString(L(answer == QLatin1String("cancel") ? "キャンセル" : "アンインストール")));
    const PrivilegedRunner runner(pkexec);
    // The user's tokens in the keyring, as the program keeps them; erased after a success.
    const std::shared_ptr<KeychainTokenStore> tokens = AppDependencies::makeTokenStore();
    Uninstaller::Seams seams{alerts, runner, DiagnosticLog::app(),
                             [tokens]() -> QCoro::Task<> { co_await tokens->clearAsync(); }, nullptr};
    seams.script = script.toStdString();
    testing_support::runTask(Uninstaller::run(seams), std::chrono::minutes(10));
    return 0;
}

// The waiting notice as a line on standard output; cancelled by a timer when asked to, and at
// once when no browser opened, as nobody is there to open the address by hand.
class PrintingSignInWait final : public SignInWaitPrompt {
public:
    explicit PrintingSignInWait(int cancelAfter) : cancelAfter_(cancelAfter) {}
    void show(QWindow*, std::function<void()> onCancel) override {
        std::printf("waiting\n");
        std::fflush(stdout);
        cancel_ = onCancel;
        if (cancelAfter_ >= 0) QTimer::singleShot(cancelAfter_, std::move(onCancel));
    }
    void raise(QWindow*) override {}
    void close() override { cancel_ = nullptr; }
    void browserFailed(const QUrl&) override {
        std::printf("no browser\n");
        std::fflush(stdout);
        if (auto cancel = std::exchange(cancel_, nullptr)) QTimer::singleShot(0, std::move(cancel));
    }

private:
    int cancelAfter_;
    std::function<void()> cancel_;
};

int signIn(const QStringList& options) {
    AppOptions appOptions;
    int cancelAfter = -1;
    try {
        appOptions = AppOptions::parse(options);
    } catch (const std::invalid_argument& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return usage();
    }
    for (qsizetype i = 0; i < options.size(); i += 2) {
        if (i + 1 >= options.size()) return usage();
        if (options[i] == QLatin1String("--cancel-after")) cancelAfter = options[i + 1].toInt();
        else if (options[i] != QLatin1String("--service-url") && options[i] != QLatin1String("--ca-file")) return usage();
    }
    // The callback comes as the program's URL from a later launch, handed to this one.
    SingleInstance instance;
    if (instance.claim({}) != SingleInstance::Outcome::primary) {
        std::fprintf(stderr, "another instance runs\n");
        return 1;
    }
    auto alerts = std::make_shared<PrintingAlerts>();
    auto workspace = std::make_shared<DesktopWorkspace>();
    auto notifications = std::make_shared<FreedesktopNotifications>(QDBusConnection::sessionBus());
    AppViews views;
    views.signInWait = std::make_shared<PrintingSignInWait>(cancelAfter);
    AppModel model(AppDependencies(DesktopSeams{alerts, workspace, notifications}, appOptions), std::move(views));
    QObject::connect(&instance, &SingleInstance::urlsReceived, &model, [&model](const QStringList& urls) {
        for (const QString& url : urls) {
            if (QUrl(url).scheme().toLower() == QLatin1String("pavlune")) model.handleSignInCallback(QUrl(url));
        }
    });
    const bool signedIn = testing_support::runTask(model.signIn(nullptr), std::chrono::minutes(2));
    // What the sign-in started after its end (the account's details) settles before the model goes.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 1500) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    std::printf("signed_in=%s\n", signedIn ? "true" : "false");
    return 0;
}

int testPrint() {
    int status = 0;
    try {
        testing_support::runTask(TestPrint::run(), std::chrono::minutes(5));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", userErrorText(error).c_str());
        status = 1;
    }
    // Its worker ends and is reaped here, not left to whoever adopts it.
    PdfWorkerQueue::shared().stop();
    return status;
}

int printer() {
    const PrinterRegistration::QueueState state = PrinterRegistration::lookUp();
    std::printf("installed=%s answered=%s name=%s\n", state.installed ? "true" : "false",
                state.schedulerAnswered ? "true" : "false", state.name.c_str());
    return 0;
}

int notify(const QString& title, const QString& body) {
    auto sink = std::make_shared<RecordingAnalyticsSink>();
    AppAnalytics::shared().setSink(sink);
    auto notifications = std::make_shared<FreedesktopNotifications>(QDBusConnection::sessionBus());
    Notifier notifier(notifications, AppAnalytics::shared(), InstalledRun::isInstalled());
    testing_support::runTask(notifier.requestAuthorization());
    notifier.post(title, body);
    // The call is asynchronous: give it time to leave before the process ends.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    std::string value = "<unset>";
    for (const auto& call : sink->calls()) {
        if (call.name == "notifications_enabled") value = call.value.value_or("<none>");
    }
    std::printf("notifications_enabled=%s\n", value.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 2) return usage();
    const QString verb = arguments[1];
    if (verb == QLatin1String("test-print") && arguments.size() == 2) return testPrint();
    if (verb == QLatin1String("printer") && arguments.size() == 2) return printer();
    if (verb == QLatin1String("notify") && arguments.size() == 4) return notify(arguments[2], arguments[3]);
    if (verb == QLatin1String("export-logs") && arguments.size() == 3) return exportLogs(arguments[2]);
    if (verb == QLatin1String("login-item") && arguments.size() == 3) return loginItem(arguments[2]);
    if (verb == QLatin1String("uninstall")) return uninstall(arguments.mid(2));
    if (verb == QLatin1String("sign-in")) return signIn(arguments.mid(2));
    return usage();
}
