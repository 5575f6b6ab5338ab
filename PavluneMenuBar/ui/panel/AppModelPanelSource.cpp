#include "ui/panel/AppModelPanelSource.h"

#include <unistd.h>

#include <QWidget>
#include <QWindow>

#include "DiagnosticLog.h"
#include "Workspace.h"
#include "api/TokenStoring.h"
#include "app/AppModel.h"
#include "async/Detach.h"
#include "async/SharedTask.h"
#include "tools/LogExporter.h"
#include "tools/Uninstaller.h"
#include "ui/savings/ModelSavingsSource.h"
#include "ui/windows/EulaWindow.h"
#include "ui/windows/OpenSourceLicensesWindow.h"

namespace pavlune {

AppModelPanelSource::AppModelPanelSource(AppModel& model, ControlPanelSeams seams, QObject* parent)
    : ControlPanelSource(parent), model_(model), seams_(std::move(seams)), savings_(new ModelSavingsSource(model, this)),
      links_(new LinkOpener(model.dependencies().desktop.workspace, this)) {
    for (const auto signal :
         {&AppModel::isSignedInChanged, &AppModel::accountEmailChanged, &AppModel::accountIDChanged,
          &AppModel::printerInstalledChanged, &AppModel::printerNameChanged, &AppModel::daemonStatusChanged,
          &AppModel::storageChanged, &AppModel::testPrintSucceededChanged, &AppModel::analyticsConsentChanged,
          &AppModel::availableUpdateChanged, &AppModel::isUpdateRequiredChanged, &AppModel::isKeyringWaitingChanged}) {
        connect(&model, signal, this, &ControlPanelSource::changed);
    }
}

AppModelPanelSource::~AppModelPanelSource() = default;

bool AppModelPanelSource::isSignedIn() const { return model_.isSignedIn(); }
std::optional<std::string> AppModelPanelSource::accountEmail() const { return model_.accountEmail(); }
std::optional<std::string> AppModelPanelSource::accountID() const { return model_.accountID(); }
bool AppModelPanelSource::printerInstalled() const { return model_.printerInstalled(); }
std::string AppModelPanelSource::printerName() const { return model_.printerName(); }
std::optional<DaemonStatus> AppModelPanelSource::daemonStatus() const { return model_.daemonStatus(); }
PrinterProblem AppModelPanelSource::printerProblem() const {
    return pavlune::printerProblem(model_.printerInstalled(), model_.printServiceAnswered(), model_.daemonAnswered(),
                                   model_.daemonStatus());
}
AppModelPanelSource::StorageState AppModelPanelSource::storage() const { return model_.storage(); }
bool AppModelPanelSource::testPrintSucceeded() const { return model_.testPrintSucceeded(); }
std::optional<AvailableUpdate> AppModelPanelSource::availableUpdate() const { return model_.availableUpdate(); }
bool AppModelPanelSource::isUpdateRequired() const { return model_.isUpdateRequired(); }
bool AppModelPanelSource::isKeyringWaiting() const { return model_.isKeyringWaiting(); }
AnalyticsConsent AppModelPanelSource::analyticsConsent() const { return model_.analyticsConsent(); }
const MarketProfile& AppModelPanelSource::market() const { return model_.market(); }
SavingsSource& AppModelPanelSource::savings() { return *savings_; }

void AppModelPanelSource::refreshPrinterState() { model_.refreshPrinterState(); }
QCoro::Task<> AppModelPanelSource::refreshAccountDetails() { return model_.refreshAccountDetails(); }
void AppModelPanelSource::runTestPrint() { detach(model_.runTestPrint()); }
void AppModelPanelSource::openUpdateDownload() { links_->open(model_.updateDownloadURL()); }
void AppModelPanelSource::openDownloader() {
    if (model_.openDownloader) model_.openDownloader();
}
void AppModelPanelSource::signIn(QWidget* anchor) {
    QWindow* window = anchor && anchor->window() ? anchor->window()->windowHandle() : nullptr;
    SharedTask<bool> detached(model_.signIn(window));
}
void AppModelPanelSource::signOut() { model_.signOut(); }
QCoro::Task<> AppModelPanelSource::deleteAccount() { return model_.deleteAccount(); }
QCoro::Task<EulaAgreement> AppModelPanelSource::fetchEulaAgreement() { return model_.fetchEulaAgreement(); }
void AppModelPanelSource::setAnalyticsConsent(AnalyticsConsent consent) { model_.setAnalyticsConsent(consent); }
void AppModelPanelSource::logScreen(AnalyticsScreen screen) { model_.analytics().log(AnalyticsEvent::screenView(screen)); }

QCoro::Task<AlertResponse> AppModelPanelSource::alert(AlertRequest request) {
    return model_.dependencies().desktop.alerts->present(std::move(request));
}
void AppModelPanelSource::openUrl(const QUrl& url) { links_->open(url); }
void AppModelPanelSource::openPrinterSettings() { links_->openPrinterSettings(); }
void AppModelPanelSource::openGuide() {
    if (seams_.openGuide) seams_.openGuide();
}
void AppModelPanelSource::showEula() {
    if (seams_.eula) seams_.eula->show();
}
void AppModelPanelSource::showLicenses() { OpenSourceLicensesWindow::show(); }

QCoro::Task<> AppModelPanelSource::exportLogs() {
    if (!seams_.files) co_return;
    const DesktopSeams& desktop = model_.dependencies().desktop;
    DiagnosticLog& log = seams_.appLog ? *seams_.appLog : DiagnosticLog::app();
    co_await LogExporter::exportLogs(model_.daemon(), {*seams_.files, *desktop.alerts, *desktop.workspace, log});
}

QCoro::Task<> AppModelPanelSource::uninstall() {
    if (!seams_.runner) co_return;
    std::shared_ptr<TokenStoring> tokens = model_.dependencies().tokenStore;
    std::function<void(int)> exitProcess = seams_.exitProcess;
    if (!exitProcess) exitProcess = [](int code) { ::_exit(code); };
    Uninstaller::Seams seams{*model_.dependencies().desktop.alerts, *seams_.runner,
                             seams_.appLog ? *seams_.appLog : DiagnosticLog::app(),
                             [tokens]() -> QCoro::Task<> {
                                 if (tokens) co_await tokens->clearAsync();
                             },
                             std::move(exitProcess)};
    seams.quit = model_.quitToken();
    seams.dismissTokenPrompt = [tokens] {
        if (tokens) tokens->dismissUnlockPrompts();
    };
    // The quit waits for the run: no root script may outlive the program, and the login item
    // removed for it goes back.
    const SharedTask<void> running(Uninstaller::run(std::move(seams)));
    model_.waitAtQuit(running);
    co_await running.wait();
}

}  // namespace pavlune
