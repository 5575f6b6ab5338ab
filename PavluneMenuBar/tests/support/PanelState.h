#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QList>

#include "RecordingWorkspace.h"
#include "panel/SavingsSource.h"
#include "ui/panel/ControlPanelSource.h"

namespace pavlune {

// A control-panel state held in memory that records what the panel asks of it: the screenshot
// tool's and the tests' stand-in for the application model and the desktop.
class PanelState final : public ControlPanelSource {
    Q_OBJECT
public:
    explicit PanelState(const MarketProfile& market = MarketProfile::resolve("JP"), QObject* parent = nullptr);
    // Over a savings state of its own making.
    explicit PanelState(std::shared_ptr<SavingsState> savings, QObject* parent = nullptr);

    bool isSignedIn() const override { return signedIn; }
    std::optional<std::string> accountEmail() const override { return email; }
    std::optional<std::string> accountID() const override { return id; }
    bool printerInstalled() const override { return installed; }
    std::string printerName() const override { return name; }
    std::optional<DaemonStatus> daemonStatus() const override { return daemon; }
    PrinterProblem printerProblem() const override { return pavlune::printerProblem(installed, printServiceAnswered, daemonAnswered, daemon); }
    StorageState storage() const override { return storageState; }
    bool testPrintSucceeded() const override { return testPrinted; }
    std::optional<AvailableUpdate> availableUpdate() const override { return update; }
    bool isUpdateRequired() const override { return updateRequired; }
    bool isKeyringWaiting() const override { return keyringWaiting; }
    AnalyticsConsent analyticsConsent() const override { return consent; }
    const MarketProfile& market() const override { return savingsState_->market(); }
    SavingsSource& savings() override { return *savingsState_; }
    SavingsState& savingsState() { return *savingsState_; }

    void refreshPrinterState() override;
    QCoro::Task<> refreshAccountDetails() override;
    void runTestPrint() override { ++testPrints; }
    void openUpdateDownload() override { ++updateDownloads; }
    void openDownloader() override { ++downloaderOpens; }
    void signIn(QWidget*) override { ++signIns; }
    void signOut() override;
    QCoro::Task<> deleteAccount() override;
    QCoro::Task<EulaAgreement> fetchEulaAgreement() override;
    void setAnalyticsConsent(AnalyticsConsent value) override;
    void logScreen(AnalyticsScreen screen) override { screens.push_back(screen); }

    QCoro::Task<AlertResponse> alert(AlertRequest request) override;
    // Recorded, and opened through links(): `workspace->openSucceeds` false makes them fail.
    void openUrl(const QUrl& url) override;
    void openPrinterSettings() override;
    LinkOpener& links() override { return *links_; }
    void openGuide() override { ++guideOpens; }
    void showEula() override { ++eulaShows; }
    void showLicenses() override { ++licenseShows; }
    QCoro::Task<> exportLogs() override;
    QCoro::Task<> uninstall() override;

    // Publishes the fields below, as a model's change would.
    void publish();
    // Signs in or out (the account id and address follow) and publishes.
    void setSignedIn(bool value);

    bool signedIn = true;
    std::optional<std::string> email = "user@example.com";
    std::optional<std::string> id = "account-1";
    bool installed = true;
    std::string name = "Pavlune";
    std::optional<DaemonStatus> daemon;
    bool printServiceAnswered = true;
    bool daemonAnswered = true;
    std::shared_ptr<RecordingWorkspace> workspace = std::make_shared<RecordingWorkspace>();
    StorageState storageState = load_state::Idle{};
    bool testPrinted = true;
    std::optional<AvailableUpdate> update;
    bool updateRequired = false;
    bool keyringWaiting = false;
    AnalyticsConsent consent = AnalyticsConsent::undecided;

    // The licence agreement's answer: a value, a failure, or (unset) kept pending until
    // answerEula() is called.
    std::function<EulaAgreement()> eulaAnswer = [] { return EulaAgreement{}; };
    void answerEula(std::function<EulaAgreement()> answer);
    int eulaFetches = 0;

    // Alerts: answered by `alertAnswer` (default: the first button), recorded.
    std::function<AlertResponse(const AlertRequest&)> alertAnswer;
    std::vector<AlertRequest> alerts;

    // What was called, in order where the order matters.
    std::vector<std::string> calls;
    std::vector<AnalyticsScreen> screens;
    std::vector<AnalyticsConsent> consentsSet;
    QList<QUrl> opened;
    int testPrints = 0;
    int updateDownloads = 0;
    int downloaderOpens = 0;
    int signIns = 0;
    int signOuts = 0;
    int deletions = 0;
    int printerSettingsOpens = 0;
    int guideOpens = 0;
    int eulaShows = 0;
    int licenseShows = 0;
    int logExports = 0;
    int uninstalls = 0;

private:
    std::shared_ptr<SavingsState> savingsState_;
    LinkOpener* links_;
    struct EulaWait;
    // Coroutines waiting for a pending licence answer.
    std::vector<std::function<void()>> pendingEula_;
};

}  // namespace pavlune
